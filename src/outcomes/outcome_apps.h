#pragma once
// Handing a draft to the user's mail or calendar application: the installed candidates of each
// channel, the user's stored choice, and opening a mailto: link or a saved calendar file with
// the chosen application (or the system default), waiting a bounded time for the system to
// confirm the launch.
//
// Threading: every function may be called from any thread; `open_with_app` blocks its caller
// until the system answers or the wait limit passes.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "data/outcome_records.h"
#include "platform/app_launcher.h"

namespace quorla::outcomes {

inline constexpr std::chrono::milliseconds kLaunchWaitLimit{30'000};

// The choice of one channel: the stored application id as stored (not checked against `apps`),
// none for the system default, and the applications available now in the system's order.
struct ClientOptions {
    std::optional<std::string> selected;
    std::vector<platform::InstalledApp> apps;
};

struct OutcomeApps {
    ClientOptions email;
    ClientOptions calendar;
};

void to_json(Json& out, const ClientOptions& value);
void to_json(Json& out, const OutcomeApps& value);

platform::HandlerKind handler_kind(data::Channel channel);

// "Your preferred email app is unavailable. …" or its calendar twin.
std::string unavailable_app_message(data::Channel channel);

// Opens `uri` with the candidate of `channel` whose id is `preferred`, or with the system
// default when none is preferred; succeeds once the system confirms the launch within
// `wait_limit`. A request still under way when the wait ends is not withdrawn.
// How a launch that was waited for ended.
enum class LaunchEnd { Confirmed, InvalidUri, UnknownApp, NotConfirmed };

// Opens `uri` as `kind` with the candidate whose id is `preferred`, or with the system default,
// and waits up to `wait_limit` for the system to confirm the launch.
LaunchEnd launch_and_wait(platform::AppLauncher& launcher, std::string_view uri, platform::HandlerKind kind,
                          std::optional<std::string_view> preferred, std::chrono::milliseconds wait_limit);

// The file: URL of the absolute path `path`, each segment percent-encoded so that the URL names
// exactly that file or folder ("%" as "%25").
std::string file_url(std::string_view path);

Status open_with_app(platform::AppLauncher& launcher, std::string_view uri, data::Channel channel,
                     std::optional<std::string_view> preferred, std::chrono::milliseconds wait_limit);

// The file: URL of a calendar file the user saved: `path` must be absolute, end in ".ics" (any
// letter case), be allowed by `may_use` and name an existing regular file. Each path segment is
// percent-encoded so that the URL names exactly that file ("%" as "%25").
Result<std::string> calendar_file_url(std::string_view path, const std::function<bool(std::string_view)>& may_use);

}  // namespace quorla::outcomes

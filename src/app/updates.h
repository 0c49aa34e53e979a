#pragma once
// The update check: fetch the release manifest of the update service, validate it strictly,
// compare versions, and remember the one download address the user may then open. Nothing is
// ever downloaded or installed here; the browser opens the download page.
//
// Threading: check_for_updates blocks its thread for the request (at most the time-out) and
// may run on any thread; open_update_download runs on the main thread. They meet only through
// UpdateDownload, whose mutex is never held across the request.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "core/url.h"
#include "core/version.h"

namespace quorla::app::updates {

// The update service's manifest location in this build.
inline constexpr std::string_view kManifestUrl = "https://updates.velmoquint.com/v1/updates/latest.json";

// The largest manifest body accepted.
inline constexpr std::size_t kMaxManifestBytes = 16'384;

inline constexpr std::string_view kNotConfigured = "The update service is not configured correctly.";
inline constexpr std::string_view kCheckFailed = "Couldn’t check for updates. Try again in a moment.";
inline constexpr std::string_view kInvalidRelease = "The update service returned invalid release information.";
inline constexpr std::string_view kCheckAgain = "Check for updates again before opening the download.";
inline constexpr std::string_view kOpenFailed = "Couldn’t open the update download in your browser.";

struct UpdateCheckConfig {
    std::string manifest_url = std::string(kManifestUrl);
    std::string current_version = std::string(kVersion);
    // The whole request: connecting, sending and reading the body.
    std::chrono::milliseconds timeout{8'000};
};

// The download address accepted by the latest check that found an update; empty at start,
// emptied when a check begins.
struct UpdateDownload {
    std::mutex mutex;
    std::optional<std::string> url;  // guarded by mutex
};

// A validated manifest: its version text and the resolved, normalized download address.
struct Release {
    std::string version;
    std::string download_url;
};

// http only to a loopback IP address, else https; a host, no user information, no query and
// no fragment (not even empty ones).
bool allowed_url(const Url& url);

// The host (brackets removed) is an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
// Names, "localhost" included, are not.
bool is_loopback(std::string_view host);

// Validates a manifest body fetched from `manifest`. Every failure is kInvalidRelease.
Result<Release> parse_release(const Url& manifest, std::string_view body);

// Runs one check. The answer is the interface's UpdateStatus object:
// {"status":"up_to_date","current_version"} or
// {"status":"update_available","current_version","available_version","download_url"}.
Result<Json> check_for_updates(UpdateDownload& download, const UpdateCheckConfig& config);

// Opens `url` through `opener` only when it is byte for byte the address the latest check
// stored. The address stays stored.
Status open_update_download(UpdateDownload& download, std::string_view url,
                            const std::function<Status(std::string_view)>& opener);

}  // namespace quorla::app::updates

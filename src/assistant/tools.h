#pragma once
// The assistant command-line tools: `codex` for the client "chatgpt", `claude` for "claude".
// Finding a tool's executable and preparing its process without the provider credentials of
// the application's environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/ai_settings.h"
#include "platform/child_process.h"

namespace quorla::assistant_runtime {

using ai::AssistantClient;

// "codex" or "claude".
std::string_view executable_name(AssistantClient client);
// The arguments that ask for the sign-in status, and those that sign in.
std::vector<std::string> status_args(AssistantClient client);
std::vector<std::string> sign_in_args(AssistantClient client);
// Shown when no executable of the client is found.
std::string_view not_found_message(AssistantClient client);

// The first candidate that is (following symbolic links) a regular file with an execute bit:
// the absolute folders of PATH in order, then ~/.local/bin, /opt/homebrew/bin and
// /usr/local/bin. An empty or relative PATH entry would resolve against the application's
// working folder, where a planted tool would receive the meeting, so such entries are skipped.
std::optional<std::filesystem::path> discover(const std::filesystem::path& home, AssistantClient client);

// The variables removed from a tool's environment, in this order.
extern const std::vector<std::string_view> kRemovedVariables;

// A process that runs `executable` with the application's environment minus
// kRemovedVariables, all three streams piped. Arguments and working folder are the caller's.
platform::ChildSpec command(const std::filesystem::path& executable);

}  // namespace quorla::assistant_runtime

#pragma once
// Whether an assistant tool is installed and signed in to the user's account, and the sign-in
// through the tool itself.
//
// Threading: both block their caller (a blocking-pool thread) while the tool runs.

#include <atomic>
#include <filesystem>
#include <string>

#include "assistant/timing.h"
#include "assistant/tools.h"
#include "core/json.h"
#include "core/result.h"

namespace quorla::assistant_runtime {

struct AssistantRuntime {
    AssistantClient client = AssistantClient::ChatGpt;
    bool installed = false;
    bool ready = false;
    std::string message;

    bool operator==(const AssistantRuntime&) const = default;
};

// {client, installed, ready, message}
Json to_json(const AssistantRuntime& runtime);

// Asks the tool for its sign-in status within the status limit. Never fails: a tool that
// cannot be run, hangs or answers otherwise is installed but not ready.
AssistantRuntime status(const std::filesystem::path& home, AssistantClient client, const Timing& timing = {});

// Signs in through the tool under the key "login:<client>", then asks the status again.
// `exiting` is the application's exiting flag.
Status sign_in(const std::filesystem::path& home, AssistantClient client, const std::atomic<bool>& exiting,
               const Timing& timing = {});

}  // namespace quorla::assistant_runtime

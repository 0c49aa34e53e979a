#pragma once
// The one runner of assistant tools: starts the tool, feeds it its input, keeps bounded
// copies of what it prints, and ends it on cancellation, on the application's exit or at its
// time limit. A tool that was started has always ended and been reaped when the runner returns.
//
// Threading: run_tool blocks its caller (a blocking-pool thread) for up to the time limit and
// uses three threads of its own for the pipes. stop_tools_at_exit may be called from any
// thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "assistant/runs.h"
#include "assistant/timing.h"
#include "core/result.h"
#include "platform/child_process.h"

namespace quorla::assistant_runtime {

inline constexpr std::string_view kCanceled = "Summary canceled. Your previous summary was kept.";
inline constexpr std::string_view kTimedOut =
    "The assistant took too long. Your saved work was kept. Try again when ready.";

// What a tool printed when it ran to its end.
struct ToolOutput {
    bool success = false;      // exited normally with code 0
    std::string stdout_bytes;  // at most kStdoutCap bytes
    bool stdout_truncated = false;
    std::string stderr_bytes;  // at most kStderrCap bytes; the rest is dropped silently
};

inline constexpr std::size_t kStdoutCap = 1'048'576;
inline constexpr std::size_t kStderrCap = 32'768;

struct ToolControl {
    // The job's claim: its cancel flag, and the application's exit, stop the tool.
    const ActiveRun* cancel = nullptr;
    // The application's exiting flag, watched only together with `cancel`.
    const std::atomic<bool>* exiting = nullptr;
    // Runs after the tool started and before it is given any input; a failure stops the tool
    // and becomes the run's failure.
    std::function<Status()> on_started;
};

Result<ToolOutput> run_tool(const platform::ChildSpec& command, std::string_view input,
                            std::chrono::milliseconds time_limit, const ToolControl& control,
                            const Timing& timing = {});

// At the end of the process: makes every running tool stop, including status checks that the
// exiting flag leaves alone, and waits at most `wait` for their runners to have killed and
// reaped them.
void stop_tools_at_exit(std::chrono::milliseconds wait);

// Lets tools start again after stop_tools_at_exit; only tests that stop tools continue after.
void allow_tools_again();

// The number of tools running now (started and not yet reaped).
std::size_t running_tools();

}  // namespace quorla::assistant_runtime

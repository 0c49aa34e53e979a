/*
 * Runs one child process to its end: the calling thread polls it while three pipe threads feed its
 * input and collect its output. The pipe threads write into a shared result block that is read
 * only after they are joined. A process-wide count and an ending flag tie each run to the shutdown
 * call, which raises the flag and then waits for the count to fall to zero. An early failure or
 * cancel returns before any pipe thread starts.
 */
#include "assistant/run_tool.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/guarded.h"
#include "core/log.h"
#include "platform/pipe_io.h"

namespace quorla::assistant_runtime {

namespace {

// The tools that run now, so that the end of the process can wait for their runners.
struct LiveTools {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;  // guarded by mutex
    // Atomic because the poll loops read it without taking the mutex.
    std::atomic<bool> process_ending{false};
};

LiveTools& live_tools() {
    // Built on first use; the language makes that initialisation safe when several threads arrive
    // together.
    static LiveTools instance;
    return instance;
}

// Counts one started tool until its runner has reaped it.
class LiveTool {
public:
    LiveTool() {
        std::lock_guard lock(live_tools().mutex);
        ++live_tools().count;
    }
    ~LiveTool() {
        std::lock_guard lock(live_tools().mutex);
        --live_tools().count;
        // Wakes the wait in stop_tools_at_exit, which checks the count again after each tool that
        // ends.
        live_tools().changed.notify_all();
    }
    LiveTool(const LiveTool&) = delete;
    LiveTool& operator=(const LiveTool&) = delete;
};

enum class Outcome { Exited, Canceled, TimedOut, WaitFailed };

// What each pipe thread hands back; read only after the threads were joined.
struct PipeResults {
    platform::Drained out;
    platform::Drained err;
    bool out_failed = false;
    bool err_failed = false;
    // Starts as a failure, so a writer that never finished is not mistaken for a delivered input.
    Status written = fail("not written");
};

}  // namespace

Result<ToolOutput> run_tool(const platform::ChildSpec& command, std::string_view input,
                            std::chrono::milliseconds time_limit, const ToolControl& control, const Timing& timing) {
    auto stopped = [&] {
        // Tested before the claim, so the end of the process also stops runs that have no claim.
        // Without a claim the function returns on the next line and the exiting flag is not looked
        // at.
        if (live_tools().process_ending.load(std::memory_order_acquire)) return true;
        if (!control.cancel) return false;
        return control.cancel->canceled() || (control.exiting && control.exiting->load(std::memory_order_acquire));
    };
    if (stopped()) return fail(ErrorKind::Canceled, kCanceled);

    auto started = platform::ChildProcess::spawn(command);
    if (!started) {
        log::warn("Assistant tool did not start", {{"reason", started.error()}});
        return fail("Could not open the assistant. Reconnect it in Connections.");
    }
    // Counted only once the spawn succeeded. It is declared before the child, so on an early
    // return the child object is destroyed before the count falls; the optional lets the normal
    // path drop the count sooner.
    std::optional<LiveTool> live(std::in_place);
    platform::ChildProcess child = std::move(*started);

    if (control.on_started) {
        if (auto checked = control.on_started(); !checked) {
            child.stop();
            return fail(checked.error());
        }
    }
    // Catches a cancel that came during the spawn or on_started, while the tool has still been
    // given no input.
    if (stopped()) {
        child.stop();
        return fail(ErrorKind::Canceled, kCanceled);
    }

    auto threads = platform::PipeThreads::create();
    if (!threads) throw std::runtime_error("could not make the pipes' stop signal: " + threads.error());
    // Shared with the pipe lambdas, so the block lives as long as any of them still holds it.
    auto results = std::make_shared<PipeResults>();
    auto out_fd = std::make_shared<UniqueFd>(child.take_stdout());
    auto err_fd = std::make_shared<UniqueFd>(child.take_stderr());
    auto in_fd = std::make_shared<UniqueFd>(child.take_stdin());
    (*threads)->start([results, out_fd](const platform::StopSignal& stop) {
        const auto thrown = guarded([&] { results->out = platform::drain(std::move(*out_fd), kStdoutCap, stop); });
        if (thrown) log_thrown("Reading the assistant's output", *thrown);
        // A throw while reading fails the whole run, so partial output is not passed off as the
        // tool's answer.
        results->out_failed = thrown.has_value();
    });
    (*threads)->start([results, err_fd](const platform::StopSignal& stop) {
        const auto thrown = guarded([&] { results->err = platform::drain(std::move(*err_fd), kStderrCap, stop); });
        if (thrown) log_thrown("Reading the assistant's status", *thrown);
        results->err_failed = thrown.has_value();
    });
    (*threads)->start([results, in_fd, data = std::string(input)](const platform::StopSignal& stop) {
        // A throw becomes the write's failure, logged where the result is read.
        if (const auto thrown = guarded([&] { results->written = platform::write_all(std::move(*in_fd), data, stop); }))
            results->written = fail(thrown->reason());
    });

    using Clock = std::chrono::steady_clock;
    // The limit counts from here, so time spent in the spawn and in on_started is not charged to
    // it. The steady clock ignores changes to the system time.
    const auto start = Clock::now();
    Outcome outcome = Outcome::Exited;
    platform::ChildExit exit;
    for (;;) {
        if (stopped()) {
            child.stop();
            outcome = Outcome::Canceled;
            break;
        }
        // The limit is tested before the tool's state. With a limit of 1000 ms and checks at 960
        // and 1010 ms, a tool that exits at 990 ms is reported as timed out. A cancel seen in the
        // same round wins over both.
        if (Clock::now() - start > time_limit) {
            child.stop();
            outcome = Outcome::TimedOut;
            break;
        }
        auto state = child.try_wait();
        if (!state) {
            child.stop();
            outcome = Outcome::WaitFailed;
            break;
        }
        // An empty state means the tool is still running; a filled one carries its exit.
        if (*state) {
            exit = **state;
            break;
        }
        std::this_thread::sleep_for(timing.poll);
    }
    live.reset();  // reaped: the end of the process need not wait for the pipes

    // A process left behind by the tool can keep a pipe open after the tool is gone, so the join
    // is bounded by the grace time.
    if (!(*threads)->join(timing.pipe_grace))
        log::warn("Assistant tool's pipes stayed open after it ended; stopped reading them");
    if (results->out_failed) return fail("Could not read the assistant response");
    if (results->err_failed) return fail("Could not read assistant status");
    // Cancel and time-out are reported ahead of an unwritten input, because stopping the tool can
    // itself break the write.
    if (outcome == Outcome::Canceled) return fail(ErrorKind::Canceled, kCanceled);
    if (outcome == Outcome::TimedOut) return fail(std::string(kTimedOut));
    if (!results->written) {
        log::warn("Assistant tool did not take its input", {{"error", results->written.error()}});
        return fail("The assistant could not receive the meeting. Your saved work was kept.");
    }
    if (outcome == Outcome::WaitFailed) return fail("The assistant stopped unexpectedly");
    // A non-zero exit code is not a failure here: the caller gets success as false together with
    // both outputs.
    return ToolOutput{exit.success(), std::move(results->out.bytes), results->out.truncated,
                      std::move(results->err.bytes)};
}

void stop_tools_at_exit(std::chrono::milliseconds wait) {
    LiveTools& tools = live_tools();
    // Raised before the wait so that each poll loop sees it in its next round. It stays raised, so
    // later runs end as canceled until allow_tools_again clears it.
    tools.process_ending.store(true, std::memory_order_release);
    std::unique_lock lock(tools.mutex);
    // Returns at once when nothing is counted, and after `wait` even if tools are still running;
    // the result is not reported.
    tools.changed.wait_for(lock, wait, [&] { return tools.count == 0; });
}

void allow_tools_again() { live_tools().process_ending.store(false, std::memory_order_release); }

std::size_t running_tools() {
    std::lock_guard lock(live_tools().mutex);
    return live_tools().count;
}

}  // namespace quorla::assistant_runtime

// The assistant tool runner with the scripted fake tools: how fast a cancel returns while a
// wrapper and its child run (target p95 at most 100 ms: one poll, the group kill and the reap),
// and what the runner costs while a tool works for 10 s (target under 1 % of one core).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <benchmark/benchmark.h>

#include "assistant/run_tool.h"
#include "assistant/tools.h"
#include "support/fake_tools.h"

namespace {

using namespace std::chrono_literals;
using namespace quorla;

// Both benchmarks start the fake tool through this spec, so they differ only in FAKE_RUN_BEHAVIOUR
// and in how the run ends.
platform::ChildSpec run_command(const testing::FakeTools& tools) {
    platform::ChildSpec spec = assistant_runtime::command(tools.bin() / "codex");
    spec.args = {"exec"};
    return spec;
}

// The run stays on this thread while a second one cancels it. Only the time from just before
// cancel() to run_tool's return is handed to SetIterationTime, so making the tools, the wait for
// the start and the 50 ms pause are not counted.
void CancelToReturn(benchmark::State& state) {
    // The last argument 0 keeps a value that the environment already has.
    setenv("QUORLA_SOURCE_DIR", QUORLA_SOURCE_DIR_PATH, 0);
    for (auto _ : state) {
        testing::FakeTools tools;
        tools.set("FAKE_RUN_BEHAVIOUR", "wrapper");
        auto claim = assistant_runtime::ActiveRun::claim("bench-cancel");
        if (!claim) {
            state.SkipWithError(claim.error().c_str());
            return;
        }
        std::chrono::steady_clock::time_point canceled_at;
        std::thread canceler([&] {
            tools.wait_started("codex", "run");
            std::this_thread::sleep_for(50ms);  // the wrapper's child is running by now
            canceled_at = std::chrono::steady_clock::now();
            assistant_runtime::cancel("bench-cancel");
        });
        auto out = assistant_runtime::run_tool(run_command(tools), "", 60s, {&*claim, nullptr, {}});
        auto returned = std::chrono::steady_clock::now();
        // The join must come before canceled_at is read: it orders the other thread's write before
        // the subtraction below.
        canceler.join();
        if (out) state.SkipWithError("the run was not canceled");
        state.SetIterationTime(std::chrono::duration<double>(returned - canceled_at).count());
    }
}
// Statistics are computed over repetitions, not iterations, so 30 repetitions of one iteration
// give 30 single samples to take the p95 and the maximum from.
BENCHMARK(CancelToReturn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95",
                        [](const std::vector<double>& v) {
                            std::vector<double> sorted = v;
                            std::sort(sorted.begin(), sorted.end());
                            // The index is rounded down: with 30 samples 0.95 * 29 = 27.55, so
                            // element 27, the 28th smallest, is reported.
                            return sorted[static_cast<std::size_t>(0.95 * static_cast<double>(sorted.size() - 1))];
                        })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

// User plus system time of this process with all its threads. RUSAGE_SELF leaves child processes
// out, so the fake tool's own work is not charged to the runner.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The run is meant to end at its 10 s limit, so a successful result is an error here. CPU time is
// set against the wall time really spent: 0.05 s over 10 s reads as 0.5 %.
void RunnerCpuWhileAToolWaits(benchmark::State& state) {
    setenv("QUORLA_SOURCE_DIR", QUORLA_SOURCE_DIR_PATH, 0);
    for (auto _ : state) {
        testing::FakeTools tools;
        tools.set("FAKE_RUN_BEHAVIOUR", "hang");
        const double before = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto out = assistant_runtime::run_tool(run_command(tools), "", 10s, {});
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpu_seconds() - before;
        if (out) state.SkipWithError("the tool was not stopped at its limit");
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(RunnerCpuWhileAToolWaits)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

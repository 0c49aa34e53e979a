// The hang watchdog's cost on a main loop that really turns: a GLib main loop on a thread of its
// own wakes 100 times a second for a short piece of work (an idle window's timers, cursor and
// redraws, generously counted) for one minute, without and with the watchdog subscribed.
// Reported, as shares of one core: the watchdog thread's own CPU time, the loop thread's and the
// whole process's. What the wrapped poll adds to one turn is too small to see in the difference of
// two minutes on a busy machine, so it is measured on its own first (BM_OneTurn) and the minute's
// turns are priced with it. `watchdog_core_percent`, the watchdog's thread and its share
// of the loop's together, should stay below 0.1 %.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/main_loop_watchdog.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kSpan = 60s;
constexpr guint kWakeEveryMs = 10;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct ThreadUse {
    double cpu_seconds = 0;  // from the scheduler's own count
    long wakeups = 0;        // times it slept and woke again (voluntary context switches)
};

// What the thread named `name` has used so far.
ThreadUse named_thread_use(const std::string& name) {
    ThreadUse use;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string found;
        std::getline(comm, found);
        if (found != name) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double on_cpu_ns = 0;
        schedstat >> on_cpu_ns;
        use.cpu_seconds = on_cpu_ns / 1e9;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) use.wakeups = std::stol(line.substr(24));
        }
        break;
    }
    return use;
}

struct Run {
    double loop_cpu = 0;  // the loop thread's
    ThreadUse watchdog;   // the watchdog thread's
    int turns = 0;
    int payloads = 0;
};

gboolean wake(gpointer data) {
    auto* run = static_cast<Run*>(data);
    ++run->turns;
    // A little work, as a timer of a window does.
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < 2000; ++i) sum = sum + i;
    return G_SOURCE_CONTINUE;
}

Run run_loop(bool watched) {
    Run run;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread main_thread([&] {
        g_main_context_push_thread_default(context);
        const double loop_before = thread_cpu_seconds();
        auto watchdog = quorla::platform::make_main_loop_watchdog({.context = context});
        if (watched)
            watchdog->subscribe([&run](const auto& delivered) { run.payloads += static_cast<int>(delivered.size()); });
        GSource* ticks = g_timeout_source_new(kWakeEveryMs);
        g_source_set_callback(ticks, wake, &run, nullptr);
        g_source_attach(ticks, context);
        GSource* end = g_timeout_source_new_seconds(static_cast<guint>(std::chrono::seconds(kSpan).count()));
        g_source_set_callback(
            end,
            [](gpointer data) {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        g_source_attach(end, context);
        g_main_loop_run(loop);
        // Read before the watchdog goes: its thread ends with the subscription.
        if (watched) run.watchdog = named_thread_use("hang-watchdog");
        watchdog->unsubscribe();
        g_source_destroy(ticks);
        g_source_unref(ticks);
        g_source_unref(end);
        run.loop_cpu = thread_cpu_seconds() - loop_before;
        g_main_context_pop_thread_default(context);
    });
    main_thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    return run;
}

// What one turn of the loop costs, measured closer than the minute above can: a loop that turns
// as fast as it can (an idle source always ready), its thread's CPU time per turn, without and
// with the watchdog. The difference is the wrapped poll's price per turn; multiplied by the
// minute's turns per second it gives the loop's share of the watchdog's cost.

// Each repetition's CPU time per turn, [0] unwatched, [1] watched.
std::vector<double> g_turn_cpu[2];

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_OneTurn(benchmark::State& state) {
    const bool watched = state.range(0) != 0;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto watchdog = quorla::platform::make_main_loop_watchdog({.context = context});
    if (watched) watchdog->subscribe([](const auto&) {});
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(idle, context);
    const double before = thread_cpu_seconds();
    for (auto _ : state) g_main_context_iteration(context, FALSE);
    const double per_turn = (thread_cpu_seconds() - before) / static_cast<double>(state.iterations());
    state.counters["thread_cpu_ns_per_turn"] = per_turn * 1e9;
    g_turn_cpu[watched ? 1 : 0].push_back(per_turn);
    watchdog->unsubscribe();
    g_source_destroy(idle);
    g_source_unref(idle);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}
BENCHMARK(BM_OneTurn)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_WatchdogOnATurningLoop(benchmark::State& state) {
    const bool watched = state.range(0) != 0;
    Run run;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        run = run_loop(watched);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += process_cpu_seconds() - cpu_before;
    }
    state.counters["turns"] = run.turns;
    state.counters["process_core_percent"] = 100.0 * cpu / wall;
    state.counters["loop_core_percent"] = 100.0 * run.loop_cpu / wall;
    if (watched) {
        state.counters["watchdog_thread_core_percent"] = 100.0 * run.watchdog.cpu_seconds / wall;
        state.counters["watchdog_wakeups"] = static_cast<double>(run.watchdog.wakeups);
        // The loop's share priced by the closer measurement of one turn (run before this one).
        const double turn_price = median(g_turn_cpu[1]) - median(g_turn_cpu[0]);
        state.counters["loop_added_by_turn_price_core_percent"] = 100.0 * turn_price * run.turns / wall;
        state.counters["watchdog_core_percent"] =
            100.0 * (run.watchdog.cpu_seconds + std::max(0.0, turn_price) * run.turns) / wall;
        state.counters["hang_payloads"] = run.payloads;
    }
}
// 0: the turning loop alone; 1: with the watchdog subscribed. Registered after BM_OneTurn, whose
// price of a turn it uses.
BENCHMARK(BM_WatchdogOnATurningLoop)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// The hang watchdog's cost while the main loop is idle: a GLib main loop on a thread of its own
// runs one minute with nothing to do, without and with the watchdog subscribed. The whole
// process's CPU time over that minute (the loop thread and the watchdog thread: nothing else
// runs) is reported as a share of one core; the goal is below 0.1 %.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "platform/linux/main_loop_watchdog.h"

namespace {

using namespace std::chrono_literals;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run_idle_loop(std::chrono::seconds span, bool watched, int& payloads) {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread main_thread([&] {
        g_main_context_push_thread_default(context);
        auto watchdog = quorla::platform::make_main_loop_watchdog({.context = context});
        if (watched) watchdog->subscribe([&payloads](const auto& delivered) { payloads += static_cast<int>(delivered.size()); });
        GSource* timeout = g_timeout_source_new_seconds(static_cast<guint>(span.count()));
        g_source_set_callback(
            timeout, [](gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); return G_SOURCE_REMOVE; }, loop,
            nullptr);
        g_source_attach(timeout, context);
        g_source_unref(timeout);
        g_main_loop_run(loop);
        watchdog->unsubscribe();
        g_main_context_pop_thread_default(context);
    });
    main_thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

void BM_WatchdogOverAnIdleMinute(benchmark::State& state) {
    const bool watched = state.range(0) != 0;
    int payloads = 0;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        run_idle_loop(60s, watched, payloads);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += process_cpu_seconds() - cpu_before;
    }
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["core_percent"] = 100.0 * cpu / wall;
    state.counters["hang_payloads"] = payloads;
}
// 0: the idle loop alone; 1: with the watchdog subscribed.
BENCHMARK(BM_WatchdogOverAnIdleMinute)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

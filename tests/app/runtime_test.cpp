// The runtime's pools: threads only once something needs them, and nothing run after the stop.
#include "app/runtime.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include <atomic>
#include <filesystem>
#include <future>

#include "support/sanitizer.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
    // Linux lists one entry here per thread of the process, including threads the runtime did not
    // start, so the tests compare against a count taken beforehand.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(Runtime, StartsItsThreadsWhenFirstAskedAndRunsOnEveryPool) {
    const std::size_t before = thread_count();
    Runtime runtime(2, 3);
    EXPECT_EQ(thread_count(), before) << "no thread before the first task";

    std::promise<void> worker, blocking, timer;
    runtime.spawn("worker", [&] { worker.set_value(); });
    runtime.spawn_blocking("blocking", [&] { blocking.set_value(); });
    // The timer runs on the runtime's executor and needs no thread of its own, so the total below
    // is 2 + 3 and not six.
    asio::steady_timer wait(runtime.executor(), 1ms);
    wait.async_wait([&](const std::error_code&) { timer.set_value(); });
    for (auto* done : {&worker, &blocking, &timer})
        ASSERT_EQ(done->get_future().wait_for(testing::hang_guard(10s)), std::future_status::ready);
    EXPECT_EQ(thread_count(), before + 5) << "two workers and three blocking threads";
    runtime.shutdown();
    // The count can be compared at once only because shutdown waits for the threads to end.
    EXPECT_EQ(thread_count(), before);
}

TEST(Runtime, NothingRunsAfterTheStopWhetherOrNotThePoolsEverStarted) {
    // A runtime that never started must also remember its stop, or the first late task would start
    // the pools.
    for (const bool used_before : {false, true}) {
        SCOPED_TRACE(used_before ? "started before the stop" : "never started");
        Runtime runtime(2, 2);
        if (used_before) {
            std::promise<void> ran;
            runtime.spawn("first", [&] { ran.set_value(); });
            ASSERT_EQ(ran.get_future().wait_for(testing::hang_guard(10s)), std::future_status::ready);
        }
        runtime.shutdown();
        // Atomic, because a task that did run would count on another thread.
        std::atomic<int> ran_after{0};
        runtime.spawn("late", [&] { ++ran_after; });
        runtime.spawn_blocking("late", [&] { ++ran_after; });
        runtime.spawn_dedicated("late", [&] { ++ran_after; });
        runtime.shutdown();  // idempotent
        EXPECT_EQ(ran_after.load(), 0);
    }
}

}  // namespace
}  // namespace quorla::app

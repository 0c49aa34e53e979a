#pragma once
// Waiting for a state a test checks (a file, a row, a request, a process's exit): the state is
// read again every few milliseconds until it holds, so a slow machine only makes the wait longer.
// The limit guards against a hang and grows with hang_guard; a wait that misses it says what it
// last saw, so that a red run can be read.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/sanitizer.h"

namespace quorla::testing {

// Polls `done` until it returns true or hang_guard(`limit`) has passed. `seen`, called once on a
// miss, describes the last state (a count, a row, a log's tail). A look that costs something (a
// screenshot, a request to another process, a program run) is taken only `every` so often.
template <class Done, class Seen>
::testing::AssertionResult poll_until(Done&& done, std::chrono::milliseconds limit, Seen&& seen,
                                      std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + hang_guard(limit);
    for (;;) {
        if (done()) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(every);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return ::testing::AssertionFailure() << "still not there after " << waited.count() << " ms; last seen: " << seen();
}

template <class Done>
::testing::AssertionResult poll_until(Done&& done, std::chrono::milliseconds limit) {
    return poll_until(std::forward<Done>(done), limit, [] { return std::string("(the condition was false)"); });
}

}  // namespace quorla::testing

/*
 * Checks that a wrapper around a callable hands on the callable's own value or error, and turns
 * anything thrown into the sentence its caller supplied. One test uses work that yields a number,
 * the other work that yields only success or failure.
 */
#include "core/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorla {
namespace {

// What the work gives passes through; what it throws, of any type, becomes the caller's
// sentence, never the exception's text.
TEST(GuardedResult, PassesTheWorksAnswerAndTurnsAThrowIntoTheCallersSentence) {
    // Mode 3 throws an int, which a handler for std::exception alone would let through; a mode
    // outside 1 to 3 gives 42.
    const auto run = [](int mode) {
        return guarded_result("Test work", "Could not finish the test work.", [mode]() -> Result<int> {
            if (mode == 1) return fail(ErrorKind::StoreBusy, "The store is busy.");
            if (mode == 2) throw std::runtime_error("disk on fire");
            if (mode == 3) throw 7;
            return 42;
        });
    };
    EXPECT_EQ(run(0), 42);
    ASSERT_FALSE(run(1));
    EXPECT_EQ(run(1).error(), "The store is busy.");
    EXPECT_EQ(run(1).error().kind(), ErrorKind::StoreBusy);
    for (int thrown : {2, 3}) {
        const Result<int> answer = run(thrown);
        ASSERT_FALSE(answer) << thrown;
        EXPECT_EQ(answer.error(), "Could not finish the test work.");
        EXPECT_EQ(answer.error().kind(), ErrorKind::Other);
    }
}

TEST(GuardedResult, AStatusWorkGivesNothingOrTheSentence) {
    int runs = 0;
    EXPECT_TRUE(guarded_result("Test work", "No.", [&]() -> Status {
        ++runs;
        return {};
    }));
    const Status thrown = guarded_result("Test work", "No.", []() -> Status { throw std::logic_error("bug"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "No.");
    // Read after both calls, so it shows that the first callable ran exactly once.
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quorla

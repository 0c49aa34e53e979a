// The delivery loop's clock arithmetic: when the next pass is due, and how long a retried
// event waits.
#include <gtest/gtest.h>

#include <limits>

#include "follow_ups/publish.h"
#include "follow_ups/tick_schedule.h"

namespace quorla::follow_ups {
namespace {

using namespace std::chrono_literals;

TEST(TickSchedule, KeepsToWholePeriodsFromTheStartAndSkipsMissedTicks) {
    const TickClock::time_point start{100s};
    struct Case {
        std::chrono::milliseconds last;  // after start
        std::chrono::milliseconds now;   // after start
        std::chrono::milliseconds want;  // after start
    };
    const Case cases[] = {
        {0ms, 5ms, 3000ms},          // a quick first pass: the second tick one period later
        {3000ms, 5999ms, 6000ms},    // a pass that ends just in time
        {3000ms, 6000ms, 6000ms},    // ... or exactly at the next tick
        {3000ms, 6001ms, 9000ms},    // one tick missed: skipped
        {3000ms, 13500ms, 15000ms},  // several missed: not made up one after another
        {0ms, 12000ms, 12000ms},     // a late end on a whole period
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now.count());
        EXPECT_EQ(next_tick(start, start + c.last, start + c.now, 3s) - start, c.want);
    }
}

TEST(Backoff, DoublesFromFiveSecondsUpToFifteenMinutes) {
    const std::uint32_t want[] = {5, 10, 20, 40, 80, 160, 320, 640, 900, 900, 900};
    for (std::uint32_t attempts = 0; attempts < std::size(want); ++attempts) {
        SCOPED_TRACE(attempts);
        EXPECT_EQ(backoff_delay_s(attempts), want[attempts]);
    }
    EXPECT_EQ(backoff_delay_s(32), 900u);
    EXPECT_EQ(backoff_delay_s(std::numeric_limits<std::uint32_t>::max()), 900u);
}

}  // namespace
}  // namespace quorla::follow_ups

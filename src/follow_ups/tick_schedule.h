#pragma once
// When the delivery loop's next pass is due. Ticks fall on whole periods counted from the
// loop's start; ticks missed while a pass ran are skipped, not made up one after another.

#include <chrono>

namespace quorla::follow_ups {

using TickClock = std::chrono::steady_clock;

// The tick after the one at `last`: the next whole period from `start` at or after `now`, and
// never the tick at `last` again.
TickClock::time_point next_tick(TickClock::time_point start, TickClock::time_point last, TickClock::time_point now,
                                TickClock::duration period);

}  // namespace quorla::follow_ups

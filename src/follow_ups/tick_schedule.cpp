#include "follow_ups/tick_schedule.h"

namespace quorla::follow_ups {

TickClock::time_point next_tick(TickClock::time_point start, TickClock::time_point last, TickClock::time_point now,
                                TickClock::duration period) {
    const TickClock::time_point following = last + period;
    if (now <= following) return following;
    // Late: the first whole period from the start that has not yet passed.
    const auto elapsed = now - start;
    auto periods = elapsed / period;
    if (start + periods * period < now) ++periods;
    return start + periods * period;
}

}  // namespace quorla::follow_ups

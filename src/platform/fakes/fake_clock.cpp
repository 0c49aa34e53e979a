/*
 * Keeps the time as one atomic count of nanoseconds, converted to the clock's own duration on
 * reading.
 */
#include "platform/fakes/fake_clock.h"

namespace quorla::platform {

FakeClock::FakeClock() : m_now_ns(std::chrono::nanoseconds(std::chrono::hours(1)).count()) {}

MonotonicInstant FakeClock::monotonic_now() const {
    return MonotonicInstant(std::chrono::duration_cast<MonotonicInstant::duration>(
        std::chrono::nanoseconds(m_now_ns.load(std::memory_order_acquire))));
}

// An atomic add, so advances made by several threads at once all count.
void FakeClock::advance(std::chrono::nanoseconds by) { m_now_ns.fetch_add(by.count(), std::memory_order_acq_rel); }

}  // namespace quorla::platform

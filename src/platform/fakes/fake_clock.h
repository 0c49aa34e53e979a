#pragma once
// A monotonic clock that moves only when told to. Thread-safe.

#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace quorla::platform {

class FakeClock final : public Clock {
public:
    // Starts an hour after the clock's epoch, so that instants before any start exist.
    FakeClock();

    MonotonicInstant monotonic_now() const override;
    void advance(std::chrono::nanoseconds by);

private:
    std::atomic<std::int64_t> m_now_ns;
};

}  // namespace quorla::platform

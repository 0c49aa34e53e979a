#pragma once
// Monotonic time for the core, behind a seam so that timing rules (stalls, reconnect limits,
// stamping) can be tested with a clock that only moves when the test says so.

#include <chrono>
#include <memory>

namespace quorla::platform {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// How long before its delivery an audio buffer's last frame was captured: the time the audio
// spent in the sound system's queues and, after our process was stopped, waiting for it to
// read again. Zero when the source cannot tell (or delivers as it captures).
using BufferAge = std::chrono::microseconds;

// Thread contract: `monotonic_now` may be called from any thread at any time, including audio
// callbacks, and never blocks.
class Clock {
public:
    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    virtual MonotonicInstant monotonic_now() const = 0;
};

// The process's monotonic clock.
std::shared_ptr<const Clock> steady_clock();

}  // namespace quorla::platform

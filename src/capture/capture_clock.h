#pragma once
// The time base of one capture: a 16 kHz sample timeline whose position 0 is the instant the
// capture began. Every source stamps its buffers against it and the recording loop writes by
// it, so a position is the same moment for both channels of the file.
//
// Thread-safe: shared by the manager, both sources and the recording loop.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/sample_rate.h"
#include "platform/clock.h"

namespace quorla::capture {

// A non-negative double truncated to u64, saturating at the largest u64; NaN and negative
// values give 0. Conversions of this kind are otherwise undefined when out of range.
std::uint64_t saturating_u64(double value) noexcept;

// a + b, saturating at the largest u64.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept;

class CaptureClock {
public:
    // Starts the timeline at the clock's current instant.
    explicit CaptureClock(std::shared_ptr<const platform::Clock> clock, bool streams_settle = false);

    // Whether a stream's buffers follow where it says they were heard for its first second.
    bool streams_settle() const { return m_streams_settle; }

    platform::MonotonicInstant start() const { return m_start; }
    platform::MonotonicInstant now() const { return m_clock->monotonic_now(); }
    const platform::Clock& clock() const { return *m_clock; }

    // Seconds from the start to `instant` (whole seconds plus nanoseconds / 1e9) times 16,000,
    // truncated; 0 for an instant before the start.
    std::uint64_t samples_at(platform::MonotonicInstant instant) const;
    std::uint64_t samples_now() const { return samples_at(now()); }

    // Set by a source whose buffer the channel refused; never cleared.
    void mark_overflow() noexcept { m_overflow.store(true, std::memory_order_release); }
    bool overflowed() const noexcept { return m_overflow.load(std::memory_order_acquire); }

private:
    std::shared_ptr<const platform::Clock> m_clock;
    platform::MonotonicInstant m_start;
    bool m_streams_settle;
    std::atomic<bool> m_overflow{false};
};

}  // namespace quorla::capture

/*
 * Turns monotonic instants into positions on the capture's 16 kHz timeline. The arithmetic clamps
 * at both ends of the u64 range, so an odd input gives 0 or the largest value and never wraps to a
 * wrong position.
 */
#include "capture/capture_clock.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace quorla::capture {

std::uint64_t saturating_u64(double value) noexcept {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    if (std::isnan(value) || value <= 0.0) return 0;
    // 2^64 is exactly representable; everything at or above it saturates.
    if (value >= 18446744073709551616.0) return kMax;
    return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Compares with the room left above `a`, because a + b would already have wrapped before it
    // could be tested.
    return b > kMax - a ? kMax : a + b;
}

CaptureClock::CaptureClock(std::shared_ptr<const platform::Clock> clock, bool streams_settle)
    : m_clock(std::move(clock)), m_start(m_clock->monotonic_now()), m_streams_settle(streams_settle) {}

std::uint64_t CaptureClock::samples_at(platform::MonotonicInstant instant) const {
    if (instant <= m_start) return 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(instant - m_start).count();
    const auto whole = elapsed / 1'000'000'000;
    const auto nanos = elapsed % 1'000'000'000;
    // 1.5 s splits into whole 1 and nanos 500,000,000, giving 1.5 and position 24,000.
    const double seconds = static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
    return saturating_u64(seconds * kSampleRate);
}

}  // namespace quorla::capture

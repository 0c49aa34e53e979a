#pragma once
// Time limits of test fixtures on a slow machine and under the sanitizer build. AddressSanitizer
// makes TLS handshakes, unwinding and start-up several times slower, and a machine with few
// processors to spare runs a window, its web processes and the test side by side on them; a
// limit that only guards against a hang is scaled for both. Limits that a test checks as
// behaviour are never scaled.

#include <sched.h>

#include <chrono>
#include <cstdlib>

namespace quorla::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
// Set by the build for every test (cmake/sanitizers.cmake).
inline constexpr int kSanitizerSlowdown = QUORLA_SANITIZER_SLOWDOWN;

// How much slower than a quiet eight-core machine this one is taken to be: the environment's
// QUORLA_TEST_TIME_SCALE (a number ≥ 1; scripts/run_tests sets it from the processors the run
// may use), else worked out here the same way, so a test started on its own scales alike.
inline double machine_time_scale() {
    if (const char* text = std::getenv("QUORLA_TEST_TIME_SCALE"); text && *text) {
        char* end = nullptr;
        double scale = std::strtod(text, &end);
        if (end && *end == '\0' && scale >= 1 && scale <= 100) return scale;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 8;
    return count <= 2 ? 2.0 : count <= 4 ? 1.5 : 1.0;
}

// The factor of every hang guard: the machine's scale times the sanitizers' slowdown.
inline double time_scale() {
    static const double scale = machine_time_scale() * kSanitizerSlowdown;
    return scale;
}

// `limit` as a fixture's guard against a hang: longer on a slow machine and under the
// sanitizers.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> hang_guard(std::chrono::duration<Rep, Period> limit) {
    return std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(std::chrono::duration<double, Period>(limit) *
                                                                          time_scale());
}

}  // namespace quorla::testing

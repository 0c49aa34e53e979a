#pragma once
// Time limits of test fixtures under the sanitizer build. AddressSanitizer makes TLS
// handshakes, unwinding and start-up several times slower, so a limit that only guards against
// a hang is scaled there; limits that a test checks as behaviour are never scaled.

#include <chrono>

namespace quorla::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
inline constexpr int kSanitizerSlowdown = 6;
#else
inline constexpr bool kSanitized = false;
inline constexpr int kSanitizerSlowdown = 1;
#endif

// `limit` as a fixture's guard against a hang: longer under the sanitizers.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> hang_guard(std::chrono::duration<Rep, Period> limit) {
    return limit * kSanitizerSlowdown;
}

}  // namespace quorla::testing

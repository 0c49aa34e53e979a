#pragma once
// What reports say about the machine and this run: the clock, the OS version text, the
// processor architecture and this process's start time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorla::diagnostics {

// The architecture this program was built for, as reports name it.
#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

// Unix milliseconds in UTC, truncated.
std::int64_t now_ms();
// VERSION_ID of /etc/os-release, else of /usr/lib/os-release; absent when neither names one.
std::optional<std::string> os_release_version();
// The OS text a report carries: `version` when it is at most 24 digits and dots, else "unknown".
std::string os_text(const std::optional<std::string>& version);
// This process's start in Unix ms (field 22 of /proc/self/stat plus the boot time of
// /proc/stat), read once; 0 when unreadable.
std::int64_t process_start_ms();

}  // namespace quorla::diagnostics

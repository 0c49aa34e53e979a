#pragma once
// How much free space a recording needs: it refuses to start, warns, and stops by itself by
// the same two thresholds.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/free_space.h"

namespace quorla::recording {

// At most this much free space (128 MiB) and a recording does not start, or stops.
inline constexpr std::uint64_t kStopFreeBytes = 134'217'728;
// Above the stop threshold and at most this much (512 MiB): the low-disk warning.
inline constexpr std::uint64_t kWarnFreeBytes = 536'870'912;

inline constexpr std::string_view kNotEnoughSpace =
    "Not enough free disk space to record. Free up space on your recording drive and try again.";
inline constexpr std::string_view kSpaceCheckFailed = "Could not check free space on your recording drive: ";

inline bool space_runs_out(std::uint64_t free_bytes) { return free_bytes <= kStopFreeBytes; }
inline bool space_is_low(std::uint64_t free_bytes) {
    return free_bytes > kStopFreeBytes && free_bytes <= kWarnFreeBytes;
}

// Whether a recording into `folder` may start: the low-disk warning flag, or the error text
// for too little space or a failed check.
Result<bool> check_recording_space(const platform::FreeSpace& free_space, const std::filesystem::path& folder);

}  // namespace quorla::recording

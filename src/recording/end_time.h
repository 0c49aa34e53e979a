#pragma once
// The end instant of a recording that was cut off before it could record its own end.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/time.h"

namespace quorla::recording {

// `started_at` (RFC 3339) plus `duration`, written as RFC 3339 in the start's own offset, with
// a fraction of a second only when it is not zero. When the start does not parse or the sum
// cannot be represented, `now` in UTC instead.
std::string end_time_after(std::string_view started_at, std::chrono::milliseconds duration, SystemTime now);

// The length of a (repaired) recording file from its header; 0 when it cannot be read.
std::chrono::milliseconds recording_duration(const std::filesystem::path& path);

}  // namespace quorla::recording

#pragma once
// Instants as the core writes them: RFC 3339 in UTC with the offset written +00:00.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quorla {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-01-31T09:05:07.123456789+00:00": the fraction is written with as few of 3, 6 or 9
// digits as keep it exact, and left out when it is zero.
std::string format_rfc3339(SystemTime instant);

// The current instant in that form.
std::string now_rfc3339();

// Reads RFC 3339 text with any offset ("Z" or ±hh:mm) and an optional fraction.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// Whole seconds since the Unix epoch.
std::int64_t unix_seconds(SystemTime instant);
std::int64_t unix_seconds_now();

// "YYYY-MM-DD" of an instant in UTC.
std::string format_utc_date(SystemTime instant);

// The calendar date of `instant` in the computer's local time zone. Each instant gets its own
// UTC offset, so a daylight-saving change before it counts. Nullopt when the C library cannot
// convert it (a year out of its range).
std::optional<std::chrono::year_month_day> local_day(SystemTime instant);

// That date as "YYYY-MM-DD"; throws std::runtime_error when it cannot be converted.
std::string local_date(SystemTime instant);

// `instant` broken down in the computer's local time zone; all fields zero when the C library
// cannot convert it.
std::tm local_time(SystemTime instant);

// `instant` in local time by a strftime pattern ("%Y-%m-%d %H:%M"), for names and labels a
// person reads.
std::string format_local(SystemTime instant, const char* pattern);

// "YYYY-MM-DD" of a calendar date.
std::string format_date(std::chrono::year_month_day day);

}  // namespace quorla

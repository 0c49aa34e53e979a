#pragma once
// Character-level checks on UTF-8 text that several store rules share: counting characters,
// spotting control characters, cutting at a character boundary and reading calendar dates.
// Text is read with utf8::next_code_point: a byte that does not start a valid UTF-8 sequence
// counts as one character of its own (U+FFFD), so nothing here fails on bad input.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorla::data::text {

// Number of characters (code points).
std::size_t char_count(std::string_view text);

// Unicode general category Cc: U+0000–U+001F and U+007F–U+009F.
bool is_control(char32_t code_point);
bool has_control(std::string_view text);

// A letter or digit of any script (the C.UTF-8 classification).
bool is_alphanumeric(char32_t code_point);

// The longest start of `text` that ends on a character boundary and has at most `max_bytes`.
std::string_view prefix_within(std::string_view text, std::size_t max_bytes);

// Exactly "YYYY-MM-DD" (four-digit year, two-digit month and day) naming a date that exists.
bool is_calendar_date(std::string_view text);
// The date such a text names; none for any other text.
std::optional<std::chrono::year_month_day> read_calendar_date(std::string_view text);

}  // namespace quorla::data::text

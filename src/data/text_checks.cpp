/*
 * Checks and measures UTF-8 text by code point, not by byte, and reads strict calendar dates. The
 * text loops rely on utf8::next_code_point to move the index forward, which is why they have no
 * step of their own.
 */
#include "data/text_checks.h"

#include <locale.h>
#include <wctype.h>

#include <chrono>

#include "core/utf8.h"

namespace quorla::data::text {

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) utf8::next_code_point(text, i);
    return count;
}

// Tab and line breaks count as controls here too.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Decoding matters: "À" is C3 80, and its second byte alone would look like a C1 control, while
// the code point U+00C0 is none.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (is_control(utf8::next_code_point(text, i))) return true;
    return false;
}

namespace {

// Made once and never freed: locale objects are safe to share between threads for reading.
locale_t utf8_ctype() {
    // A failed newlocale is remembered as well, so is_alphanumeric then uses its fallback for the
    // rest of the process.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

bool is_alphanumeric(char32_t c) {
    // Setting bit 0x20 turns "A" (0x41) into "a" (0x61), so one range covers both cases.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (locale_t locale = utf8_ctype()) return iswalnum_l(static_cast<wint_t>(c), locale) != 0;
    // Without the locale, count any character beyond ASCII that is not white space as a letter.
    return !utf8::is_white_space(c);
}

// Cuts only between code points: "aé" takes 3 bytes, so a limit of 2 gives "a". The result is a
// view into `text` and must not outlive it.
std::string_view prefix_within(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        utf8::next_code_point(text, i);
        if (i > max_bytes) break;
        end = i;
    }
    return text.substr(0, end);
}

bool is_calendar_date(std::string_view text) { return read_calendar_date(text).has_value(); }

std::optional<std::chrono::year_month_day> read_calendar_date(std::string_view text) {
    // The length is tested first, so the fixed positions used below exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto number = [&](std::size_t from, std::size_t length, int& out) {
        out = 0;
        for (std::size_t i = from; i < from + length; ++i) {
            // Digits only, so signs and spaces are refused.
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // Rejects days the month lacks: 2023-02-29 fails, 2024-02-29 passes.
    if (!date.ok()) return std::nullopt;
    return date;
}

}  // namespace quorla::data::text

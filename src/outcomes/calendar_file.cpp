/*
 * Builds the text of an .ics file holding one all-day event from a calendar draft. calendar_file
 * validates the draft, derives the start and end dates and assembles the content lines, with the
 * user's text going through ics_escape. Each finished line then goes through fold_ics, which also
 * ends it. Escaping must come before folding, since ics_escape would rewrite the line breaks that
 * a fold inserts.
 */
#include "outcomes/calendar_file.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/core.h>

#include "core/utf8.h"
#include "data/outcome_text.h"

namespace quorla::outcomes {

namespace {

constexpr std::size_t kMaxLineOctets = 75;

// Copies into a new string and never rescans what it inserted, so a replacement may contain
// `from`, as when one backslash becomes two. `from` must not be empty, or the search would stop
// advancing.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
        out.append(text, start, at - start);
        out.append(to);
    }
    out.append(text, start);
    text = std::move(out);
}

// Octets of the UTF-8 sequence that `lead` starts; a stray continuation byte counts alone.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xf0) return 4;
    if (lead >= 0xe0) return 3;
    if (lead >= 0xc0) return 2;
    return 1;
}

bool is_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Reads digits at fixed positions: "2025-03-09" gives 2025, 3 and 9. It checks nothing, so the
// text must hold at least ten characters in that layout.
std::chrono::year_month_day read_date(std::string_view text) {
    auto number = [&](std::size_t from, std::size_t length) {
        int value = 0;
        for (std::size_t i = from; i < from + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    return {std::chrono::year{number(0, 4)}, std::chrono::month{static_cast<unsigned>(number(5, 2))},
            std::chrono::day{static_cast<unsigned>(number(8, 2))}};
}

// A DATE value has four year digits, and year 0 is not a calendar year iCalendar readers take.
bool is_writable_date(const std::chrono::year_month_day& date) {
    return date.year() >= std::chrono::year{1} && date.year() <= std::chrono::year{9999};
}

std::string date_value(const std::chrono::year_month_day& date) {
    return fmt::format("{:04}{:02}{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

// "%Y%m%dT%H%M%SZ" of `instant` in UTC.
std::string utc_stamp(SystemTime instant) {
    // Rounding down rather than towards zero keeps the time of day non-negative for instants
    // before 1970.
    const auto day = std::chrono::floor<std::chrono::days>(instant);
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(instant - day)};
    return fmt::format("{}T{:02}{:02}{:02}Z", date_value(std::chrono::year_month_day{day}), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

}  // namespace

std::string ics_escape(std::string_view text) {
    // A TEXT value may hold no control character but the tab; line breaks are escaped below.
    // The line and paragraph separators end a line in some readers as NEL does: dropped too.
    std::string out = utf8::without(text, [](char32_t c) {
        return (utf8::is_control(c) && c != '\t' && c != '\n' && c != '\r') || c == U'\u2028' || c == U'\u2029';
    });
    // Backslashes go first: "a;b" becomes "a\;b", and doubling them afterwards would also double
    // the one just added.
    replace_all(out, "\\", "\\\\");
    // With the CR gone, a CRLF pair leaves one escaped line feed; a lone CR simply disappears.
    std::erase(out, '\r');
    replace_all(out, "\n", "\\n");
    replace_all(out, ";", "\\;");
    replace_all(out, ",", "\\,");
    return out;
}

std::string fold_ics(std::string_view line) {
    std::string out;
    out.reserve(line.size() + line.size() / 37 + 2);
    std::size_t on_line = 0;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(line[i])), line.size() - i);
        if (on_line + n > kMaxLineOctets) {
            out += "\r\n ";
            // The leading space counts towards the limit, so a continuation line carries at most
            // 74 octets of text: 80 ASCII letters become 75, then a space and 5.
            on_line = 1;
        }
        out.append(line.substr(i, n));
        on_line += n;
        i += n;
    }
    out += "\r\n";
    return out;
}

Result<std::string> calendar_file(const data::OutcomeDraft& draft, SystemTime now) {
    TRY(data::workspace::validate_outcome(draft.channel, draft.subject, draft.body, draft.due_date));
    // The identifier goes into the UID line without ics_escape, so only characters that need no
    // escaping are accepted.
    if (!std::all_of(draft.id.begin(), draft.id.end(), is_id_character))
        return fail("Invalid calendar event identifier");
    if (draft.channel != "calendar") return fail("Choose the calendar channel first.");
    if (!draft.due_date) return fail("Choose a calendar date first");

    // The store takes any four-digit year; the day after 9999-12-31 has no DATE value.
    const auto due = read_date(*draft.due_date);
    // DTEND is exclusive, so a one-day event ends on the following date. Going through sys_days
    // carries months and years: 2025-12-31 gives 2026-01-01.
    const std::chrono::year_month_day next{std::chrono::sys_days{due} + std::chrono::days{1}};
    // Both dates need the check: 0000-12-31 fails on its own year, 9999-12-31 on the year of the
    // next day.
    if (!is_writable_date(due) || !is_writable_date(next)) return fail("Calendar date is out of range");

    const std::array<std::string, 13> lines = {
        "BEGIN:VCALENDAR",
        "VERSION:2.0",
        "PRODID:-//Quorla//Meeting Outcomes//EN",
        "CALSCALE:GREGORIAN",
        "BEGIN:VEVENT",
        "UID:" + draft.id + "@" + std::string(kCalendarUidDomain),
        "DTSTAMP:" + utc_stamp(now),
        "DTSTART;VALUE=DATE:" + date_value(due),
        "DTEND;VALUE=DATE:" + date_value(next),
        "SUMMARY:" + ics_escape(draft.subject),
        "DESCRIPTION:" + ics_escape(data::workspace::clean_outcome_body("calendar", draft.body)),
        "END:VEVENT",
        "END:VCALENDAR",
    };
    std::string out;
    for (const auto& line : lines) out += fold_ics(line);
    return out;
}

}  // namespace quorla::outcomes

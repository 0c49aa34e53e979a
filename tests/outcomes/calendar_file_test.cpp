/*
 * Turns single calendar drafts into iCalendar text and checks the escaping, folding, dates and
 * refusals. One helper fills a draft with a fixed id and another parses a timestamp, so a test's
 * own arguments decide what it expects. The plain layout is compared as one string. Two table
 * tests instead write a file per case to a temporary folder, let a Python script read them with
 * icalendar, and compare its JSON with rows collected in the loop. Those rows match by position,
 * so file numbers, row order and the script's range must stay in step.
 */
#include "outcomes/calendar_file.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/time.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace quorla::outcomes {
namespace {

// The defaults make a draft that passes, so a test can spoil one field at a time. The id reappears
// in the expected UID lines and has to change together with them.
data::OutcomeDraft event(std::string subject, std::string body, std::optional<std::string> due) {
    data::OutcomeDraft draft;
    draft.id = "3f2b8c1e-0a4d-4e6f-9b7a-1c2d3e4f5a6b";
    draft.session_id = "m1";
    draft.channel = "calendar";
    draft.subject = std::move(subject);
    draft.body = std::move(body);
    draft.due_date = std::move(due);
    draft.status = "draft";
    return draft;
}

// The parse result is dereferenced unchecked, so the argument has to be a timestamp that parses.
SystemTime at(const char* rfc3339) { return *parse_rfc3339(rfc3339); }

TEST(IcsText, EscapesInOrderAndFoldsWithoutSplittingACharacter) {
    // Backslashes have to be doubled before the others are escaped, or the ones added for the
    // comma and semicolon would be doubled too. CRLF becomes a single \n escape; the colon and
    // quotes stay as they are.
    EXPECT_EQ(ics_escape("a\\b,c;d\r\ne: \"f\""), "a\\\\b\\,c\\;d\\ne: \"f\"");
    // A typed backslash followed by n is two characters of text, not a line break, so the
    // backslash is doubled and a reader gets both back.
    EXPECT_EQ(ics_escape("\\n"), "\\\\n");

    EXPECT_EQ(fold_ics(""), "\r\n");
    // The limit of 75 octets leaves out the CRLF: 75 letters stay on one line, and the 76th moves
    // to a continuation line that starts with a space.
    EXPECT_EQ(fold_ics(std::string(75, 'a')), std::string(75, 'a') + "\r\n");
    EXPECT_EQ(fold_ics(std::string(76, 'a')), std::string(75, 'a') + "\r\n a\r\n");
    // A three-octet character that would end at octet 76 moves whole.
    EXPECT_EQ(fold_ics(std::string(73, 'a') + "\u20ac"), std::string(73, 'a') + "\r\n \u20ac\r\n");
    // Continuation lines hold 74 octets after their space.
    EXPECT_EQ(fold_ics(std::string(75 + 74 + 1, 'b')),
              std::string(75, 'b') + "\r\n " + std::string(74, 'b') + "\r\n b\r\n");
}

TEST(CalendarFile, WritesTheThirteenLinesOfOneAllDayEvent) {
    auto text = calendar_file(event("Send the budget", "Include Q3", "2025-03-14"), at("2026-01-02T03:04:05.9Z"));
    ASSERT_TRUE(text) << text.error();
    // The stamp drops the fraction, 05.9 s giving 05, without rounding up. DTEND is exclusive, so
    // an event on 14 March alone ends on the 15th.
    EXPECT_EQ(*text,
              "BEGIN:VCALENDAR\r\n"
              "VERSION:2.0\r\n"
              "PRODID:-//Quorla//Meeting Outcomes//EN\r\n"
              "CALSCALE:GREGORIAN\r\n"
              "BEGIN:VEVENT\r\n"
              "UID:3f2b8c1e-0a4d-4e6f-9b7a-1c2d3e4f5a6b@outcomes.quorla.invalid\r\n"
              "DTSTAMP:20260102T030405Z\r\n"
              "DTSTART;VALUE=DATE:20250314\r\n"
              "DTEND;VALUE=DATE:20250315\r\n"
              "SUMMARY:Send the budget\r\n"
              "DESCRIPTION:Include Q3\r\n"
              "END:VEVENT\r\n"
              "END:VCALENDAR\r\n");
}

// Python's icalendar reads the files back: the text values survive escaping and folding, and
// the end date is the day after the due date.
TEST(CalendarFile, IcalendarReadsBackSummaryDescriptionAndDates) {
    struct Case {
        const char* subject;
        const char* body;
        const char* due;
        const char* description;  // the body as the reader should give it back
        const char* end;
    };
    // After the 8 octets of "SUMMARY:", 60 letters and " back" make 73, so the escaped backslash
    // fills octets 74 and 75 and the fold comes right behind it.
    const std::string long_subject = std::string(60, 's') + " back\\slash, comma; semi \u00e9\u20ac\U0001F389 end";
    // "DESCRIPTION:" and 60 letters make 72 octets. The first two-octet character ends at 74 and
    // the next would end at 76, so the fold has to come one octet early; the 100 letters at the
    // end force a second fold.
    const std::string fold_body = std::string(60, 'x') +
                                  "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 \u20ac\u20ac\u20ac" +
                                  std::string(100, 'y');
    // The dates cross a leap day, a year end and the start of year 1. The "Leap" body also shows
    // that a citation leaves together with one of the spaces around it. The table holds pointers
    // into the two strings above, which must outlive it.
    const Case cases[] = {
        {long_subject.c_str(), "a\\b, c; d\r\nnext line", "2025-03-14", "a\\b, c; d\nnext line", "2025-03-15"},
        {"Leap", "See [01:02](#segment-s1) the notes", "2024-02-28", "See the notes", "2024-02-29"},
        {"Year end", fold_body.c_str(), "2025-12-31", fold_body.c_str(), "2026-01-01"},
        {"Early", "", "0001-01-01", "", "0001-01-02"},
    };
    testing::TempDir dir;
    Json expected = Json::array();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.due);
        auto text = calendar_file(event(c.subject, c.body, c.due), at("2026-01-02T03:04:05Z"));
        ASSERT_TRUE(text) << text.error();
        // Every physical line ends in CRLF and holds at most 75 octets before it.
        std::size_t start = 0;
        for (std::size_t crlf; (crlf = text->find("\r\n", start)) != std::string::npos; start = crlf + 2) {
            EXPECT_LE(crlf - start, 75u);
            // A lone CR or LF inside a line would mean that a break in the text escaped the
            // escaping.
            EXPECT_EQ(text->substr(start, crlf - start).find_first_of("\r\n"), std::string::npos);
        }
        // The loop leaves start just past the last CRLF, so equality means that no unterminated
        // tail follows.
        EXPECT_EQ(start, text->size());
        testing::write_file(dir / ("event" + std::to_string(i) + ".ics"), *text);
        expected.push_back({c.subject, c.description, std::string(c.due), c.end,
                            "3f2b8c1e-0a4d-4e6f-9b7a-1c2d3e4f5a6b@outcomes.quorla.invalid"});
    }
    // The number of cases is spliced into the script's range. Unpacking into [ev] fails unless the
    // file holds exactly one event, and reading DESCRIPTION by key needs that line even for the
    // empty body. A DTSTART with a time would print more than the bare date and not match.
    auto out = testing::run_oracle(testing::kSystemPython, dir.path(), "read.py", R"(
import json, sys, icalendar
folder = sys.argv[1]
rows = []
for i in range()" + std::to_string(std::size(cases)) + R"():
    with open(f"{folder}/event{i}.ics", "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    [ev] = calendar.walk("VEVENT")
    rows.append([str(ev["SUMMARY"]), str(ev["DESCRIPTION"]), ev.decoded("DTSTART").isoformat(),
                 ev.decoded("DTEND").isoformat(), str(ev["UID"])])
print(json.dumps(rows))
)");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(Json::parse(*out), expected);
}

// A TEXT value holds no control character but the tab: the rest leave the title and the body,
// and Python's icalendar reads each file back to what remains.
TEST(CalendarFile, ControlCharactersLeaveTheTextValues) {
    struct Case {
        std::string subject;
        std::string body;
        std::string summary;  // as the reader gives them back
        std::string description;
    };
    // Of a terminal sequence just the escape octet goes, so "[31m" stays as text. The line and
    // paragraph separators U+2028 and U+2029 go as well, while the override U+202E stays. A body
    // of nothing but controls ends up empty.
    const Case cases[] = {
        {"Bell\x07 and \x1b[31mred\x1b[0m", "del\x7f vt\v ff\f", "Bell and [31mred[0m", "del vt ff"},
        {"Tab\tstays", "nul\x01\x1f end\tx", "Tab\tstays", "nul end\tx"},
        {"C1 \u0085\u009b\u009f gone", "line\r\nbreak\u0080", "C1  gone", "line\nbreak"},
        {"Override \u202eexe.md", "\x0e\x0f", "Override \u202eexe.md", ""},
        {"Line\u2028sep\u2029para", "a\u2028b\u0085c\vd\fe", "Lineseppara", "abcde"},
    };
    testing::TempDir dir;
    Json expected = Json::array();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.subject);
        auto text = calendar_file(event(c.subject, c.body, "2025-03-14"), at("2026-01-02T03:04:05Z"));
        ASSERT_TRUE(text) << text.error();
        std::string bare = *text;
        // The CR and LF of line ends and folds belong in the file, so they are taken out before
        // the scan for controls.
        std::erase(bare, '\r');
        std::erase(bare, '\n');
        for (std::size_t at = 0; at < bare.size(); ++at) {
            const auto octet = static_cast<unsigned char>(bare[at]);
            EXPECT_FALSE((octet < 0x20 && octet != '\t') || octet == 0x7f) << "octet " << int(octet) << " at " << at;
            // UTF-8 writes U+0080 to U+009F as C2 followed by 80 to 9F. A no-break space is C2 A0
            // and passes.
            EXPECT_FALSE(octet == 0xC2 && at + 1 < bare.size() && static_cast<unsigned char>(bare[at + 1]) < 0xA0)
                << "C1 control at " << at;
        }
        testing::write_file(dir / ("event" + std::to_string(i) + ".ics"), *text);
        expected.push_back({c.summary, c.description});
    }
    auto out = testing::run_oracle(testing::kSystemPython, dir.path(), "read.py", R"(
import json, sys, icalendar
rows = []
for i in range()" + std::to_string(std::size(cases)) + R"():
    with open(f"{sys.argv[1]}/event{i}.ics", "rb") as f:
        [ev] = icalendar.Calendar.from_ical(f.read()).walk("VEVENT")
    rows.append([str(ev["SUMMARY"]), str(ev["DESCRIPTION"])])
print(json.dumps(rows))
)");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(Json::parse(*out), expected);
}

TEST(CalendarFile, KeepsTheUidAndRefusesWhatCannotBecomeAnEvent) {
    auto draft = event("S", "", "2025-03-14");
    auto first = calendar_file(draft, at("2026-01-02T03:04:05Z"));
    auto second = calendar_file(draft, at("2026-05-06T07:08:09Z"));
    ASSERT_TRUE(first && second);
    // Cuts from "UID:" up to "DTSTAMP", which relies on the UID line coming directly before the
    // stamp.
    const auto uid = [](const std::string& text) {
        return text.substr(text.find("UID:"), text.find("DTSTAMP") - text.find("UID:"));
    };
    EXPECT_EQ(uid(*first), uid(*second));
    // The stamp has to differ between the two exports while the UID stays, since a calendar
    // program knows an event again by its UID.
    EXPECT_NE(*first, *second);

    struct Case {
        const char* id;
        const char* channel;
        const char* subject;
        std::optional<std::string> due;
        const char* error;
    };
    // Some rows are wrong in several ways and so pin the order of the checks: "a@b" is an email
    // draft without a date, yet the identifier is reported. A dated email draft gets the channel
    // message, whereas an unknown channel gets another. 9999-12-31 fails because its end date
    // would need a five-digit year.
    const Case cases[] = {
        {"ok", "meeting", "S", "2025-03-14", "Choose email, calendar, or task."},
        {"ok", "calendar", "", "2025-03-14", "Use a single-line title of 1\u2013500 characters."},
        {"ok", "calendar", "S", "2025-3-14", "Use a valid date in YYYY-MM-DD format."},
        {"a.b", "calendar", "S", "2025-03-14", "Invalid calendar event identifier"},
        {"a@b", "email", "S", std::nullopt, "Invalid calendar event identifier"},
        {"ok", "email", "S", "2025-03-14", "Choose the calendar channel first."},
        {"ok", "task", "S", "2025-03-14", "Choose the calendar channel first."},
        {"ok", "calendar", "S", std::nullopt, "Choose a calendar date first"},
        {"ok", "calendar", "S", "9999-12-31", "Calendar date is out of range"},
        {"ok", "calendar", "S", "0000-06-01", "Calendar date is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.channel + " " + c.due.value_or("-"));
        auto d = event(c.subject, "", c.due);
        d.id = c.id;
        d.channel = c.channel;
        EXPECT_EQ(calendar_file(d, at("2026-01-02T03:04:05Z")).error(), c.error);
    }
    // One day earlier still works, as the end date is then 9999-12-31.
    EXPECT_TRUE(calendar_file(event("S", "", "9999-12-30"), at("2026-01-02T03:04:05Z")));
}

}  // namespace
}  // namespace quorla::outcomes

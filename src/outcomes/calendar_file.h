#pragma once
// The iCalendar text (RFC 5545) that hands a calendar draft to the user's calendar
// application: one all-day event on the draft's due date, with a UID that depends only on the
// draft, so that preparing the same draft again updates the same event.

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/time.h"
#include "data/outcome_records.h"

namespace quorla::outcomes {

// The host-like name after "@" in every event UID: ours, and under a top-level domain that
// never resolves.
inline constexpr std::string_view kCalendarUidDomain = "outcomes.quorla.invalid";

// `text` as an iCalendar TEXT value: control characters other than tab and line breaks
// dropped, backslashes doubled, carriage returns dropped, line feeds written "\n", ";" and ","
// preceded by a backslash.
std::string ics_escape(std::string_view text);

// One content line folded into physical lines of at most 75 octets, each ending in CRLF;
// continuation lines start with one space and a UTF-8 sequence is never split.
std::string fold_ics(std::string_view line);

// The calendar file of `draft`, stamped (DTSTAMP) with `now`; or the sentence that says why
// it cannot be made.
Result<std::string> calendar_file(const data::OutcomeDraft& draft, SystemTime now);

}  // namespace quorla::outcomes

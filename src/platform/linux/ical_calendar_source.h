#pragma once
// The user's local calendars as iCalendar files: the ones the desktop's calendar store keeps for
// its calendar and mail applications, one `calendar.ics` per calendar folder under
// `$XDG_DATA_HOME/evolution/calendar`. Used where the calendar store itself does not run.
//
// A calendar the user switched off in the store (its source's key file in the sources folder,
// `<folder name>.source`, and `system-calendar.source` for the personal calendar's folder
// `system`, says Enabled=false) is not read; one without a key file is.
//
// Linux has no calendar permission. Access is "authorized" when at least one calendar file can
// be read, "denied" when the folder or every calendar file in it cannot be read, and "not
// determined" when there is no calendar at all (nothing the user allowed or refused yet).
//
// Cost is bounded whatever the files hold: a file is read again only when it changed (inode,
// size, modification time); files above 16 MiB are skipped and physical lines above 1 MiB
// dropped, each with a log line (ical_text.h); each event is parsed on its own and kept as the
// pass needs it, the files together keeping at most 48 MiB of events (ical::kMaxKeptBytes; a
// file beyond that is cut short, with a log line); repeating events are expanded as
// ical_series.h says. A pass parses events only as far as the pass budget allows
// (ical::kPassBudgetMs), each file its share; later passes read on, and the events read so far
// serve meanwhile (has_more() says so). A file's text is kept, outside the heap, only until its
// events are read.
//
// The user's mail addresses are those of the mail identities among the store's sources (the key
// Address of their "Mail Identity" group): an event on which one of them is an attendee with
// PARTSTAT=DECLINED is marked declined.

#include <filesystem>
#include <memory>

#include "platform/calendar_source.h"

namespace quorla::platform {

// The calendars folder of the user's session ($XDG_DATA_HOME/evolution/calendar).
std::filesystem::path default_calendars_folder();

// The store's folder of source key files ($XDG_CONFIG_HOME/evolution/sources).
std::filesystem::path default_calendar_sources_folder();

// `sources_folder` empty: every calendar is read.
std::shared_ptr<CalendarSource> make_ical_calendar_source(std::filesystem::path calendars_folder,
                                                          std::filesystem::path sources_folder = {});

}  // namespace quorla::platform

#pragma once
// The user's calendars as the desktop's calendar store serves them (evolution-data-server):
// every enabled calendar of its source registry, local ones and those of the online accounts
// set up in the desktop alike. Each calendar is followed through a view of all its events, which
// the store keeps current; the occurrences are expanded here with the same bounds as the files'
// (ical_series.h), so no rule can make a pass slow or keep the store busy, and a pass after the
// first asks the store for nothing unless a calendar changed (a new view then lists that calendar
// again, while the events read before serve). The views' listings are taken from the bus as
// texts and parsed once, by the reading. Every pass, the first ones too, stays within the pass
// budget (ical::kPassBudgetMs): taking the views' news has half of it, reading and expanding
// the rest, and what does not fit is read by later passes, where the events read so far serve
// (has_more() says so meanwhile). Only the events as a pass needs them are kept, at most 48 MiB
// for all calendars together (ical::kMaxKeptBytes), and a listing's texts only until they are
// read, outside the heap. Where no calendar
// store runs on the session bus, the local calendar files are read instead
// (ical_calendar_source.h).
//
// A calendar the store is slow to open does not hold back the others: a pass reads the calendars
// that have answered (waiting at most 5 s for those opened in that pass) and a later pass picks
// up the rest. The user's mail addresses are those of the store's mail identities: an event on
// which one of them is an attendee with PARTSTAT=DECLINED is marked declined.
//
// Access is "authorized" while the store's registry answers, otherwise what the local files
// allow. Asking for access starts the store where the session bus can start it.

#include <filesystem>
#include <memory>

#include "platform/calendar_source.h"

namespace quorla::platform {

// `calendars_folder`: the local calendar files read when the store does not run, leaving out
// those switched off in the store's `sources_folder`.
std::shared_ptr<CalendarSource> make_desktop_calendar_source(std::filesystem::path calendars_folder,
                                                             std::filesystem::path sources_folder = {});

}  // namespace quorla::platform

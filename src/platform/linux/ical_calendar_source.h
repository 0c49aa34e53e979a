#pragma once
// The user's local calendars as iCalendar files: the ones the desktop's calendar store keeps for
// its calendar and mail applications, one `calendar.ics` per calendar folder under
// `$XDG_DATA_HOME/evolution/calendar`. Calendars kept online sit in the store's cache database
// and are not read.
//
// Linux has no calendar permission: access is "authorized", except "denied" when the folder
// exists but cannot be read.

#include <filesystem>
#include <memory>

#include "platform/calendar_source.h"

namespace quorla::platform {

// The calendars folder of the user's session ($XDG_DATA_HOME/evolution/calendar).
std::filesystem::path default_calendars_folder();

std::shared_ptr<CalendarSource> make_ical_calendar_source(std::filesystem::path calendars_folder);

}  // namespace quorla::platform

#pragma once
// Calendar events near now with their video-meeting link, for the detector's calendar loop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/calendar_source.h"

namespace quorla::detection::calendar {

struct UpcomingMeeting {
    std::string id;
    std::string title;
    std::int64_t starts_in_secs = 0;
    std::int64_t ends_in_secs = 0;
    std::optional<std::string> join_url;
    std::optional<std::string> location;
    // The repeating series it belongs to (the event's series UID); none for a single event. Not
    // part of the interface's record.
    std::optional<std::string> series;
    // Which occurrence of its series it is: the series and the start its rule gives it (kept by
    // an occurrence moved to another time); none for a single event. Not part of the record.
    std::optional<std::string> occurrence;
    // Its start and end in seconds since 1970, for telling the times again at another moment.
    // Not part of the interface's record.
    double start = 0;
    double end = 0;

    Json to_json() const;  // keys id, title, starts_in_secs, ends_in_secs, join_url, location
};

// The first video-meeting link among the event's URL, location and notes (in that order), in
// the URL Standard's serialization; nothing when none holds one. Pure.
std::optional<std::string> extract_video_link(const std::optional<std::string>& url,
                                              const std::optional<std::string>& location,
                                              const std::optional<std::string>& notes);

// One event as a meeting, its times relative to `now` (seconds since 1970).
UpcomingMeeting event_to_meeting(const platform::CalendarEvent& event, double now);

// The meeting with `starts_in_secs` and `ends_in_secs` told again relative to `now`.
UpcomingMeeting as_of(UpcomingMeeting meeting, double now);

// The timed events overlapping 60 s before `now` to `look_ahead_secs` after it, without all-day,
// cancelled and declined ones; nothing without full access.
std::vector<UpcomingMeeting> upcoming_meetings(const platform::CalendarSource& source, double look_ahead_secs,
                                               double now);

// The interface's name of an access status.
std::string_view access_name(platform::CalendarAccess access);

}  // namespace quorla::detection::calendar

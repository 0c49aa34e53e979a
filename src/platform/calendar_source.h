#pragma once
// The user's calendars, as the meeting detector's calendar loop and the calendar commands use
// them: an authorization status, a request for access, and the timed events around a moment.
//
// Thread contract: every call may run on any thread, blocks for at most the time of reading the
// calendars, and never throws.

#include <optional>
#include <string>
#include <vector>

namespace quorla::platform {

// The access the application has to the calendars, numbered as the interface expects them.
enum class CalendarAccess : int {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    Authorized = 3,
    WriteOnly = 4,
};

// One occurrence of a timed event. Times are seconds since 1970 with their fraction.
struct CalendarEvent {
    std::optional<std::string> identifier;  // the event's UID
    std::string title;
    double start = 0;
    double end = 0;
    bool all_day = false;
    std::optional<std::string> url;
    std::optional<std::string> location;
    std::optional<std::string> notes;
    bool cancelled = false;  // the organiser called it off
    // The UID of the repeating series this is an occurrence of (its rule's, or the series an
    // instance moved out of it belongs to); none for an event that does not repeat.
    std::optional<std::string> series;
    // Which occurrence of its series this is: the start its series' rule gives it (an instance
    // moved out of the series keeps the start it was moved from, its RECURRENCE-ID), in seconds
    // since 1970; none for an event that does not repeat.
    std::optional<double> recurrence;
    // The user declined it: their own attendee entry (one of their mail addresses) says
    // PARTSTAT=DECLINED.
    bool declined = false;
};

class CalendarSource {
public:
    CalendarSource() = default;
    CalendarSource(const CalendarSource&) = delete;
    CalendarSource& operator=(const CalendarSource&) = delete;
    virtual ~CalendarSource() = default;

    virtual CalendarAccess access() const = 0;
    // Asks for access; true when it is granted.
    virtual bool request_access() = 0;
    // The events (all-day ones included, marked) whose span overlaps [from, to], in the order the
    // calendars hold them.
    virtual std::vector<CalendarEvent> events_between(double from, double to) const = 0;
    // Whether the last events_between left part of the calendars unread for the next ones (a
    // calendar read in part, series never expanded yet), so that one asked soon after finds more.
    virtual bool has_more() const { return false; }
    // Whether the last events_between listed only part of what overlaps its window (a calendar
    // still being read, series left out for the pass's budget): an event it did not list may
    // still be in the calendars.
    virtual bool listed_in_part() const { return false; }
};

}  // namespace quorla::platform

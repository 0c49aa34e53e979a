// The user's local calendar files, read for the timed events around now.
#include "platform/linux/ical_calendar_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "detection/calendar.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorla::detection::calendar {
namespace {

// 2026-03-04T14:00:00Z, a Wednesday; New York is on standard time (UTC-5) that day.
constexpr double kNow = 1772632800;

// TZ for one test; the C library reads it again on both sides.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : m_zone("TZ", zone) { tzset(); }

private:
    struct Reread {
        ~Reread() { tzset(); }
    };
    Reread m_reread;  // destroyed last, once TZ is put back
    testing::ScopedEnv m_zone;
};

const char* kWork = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Test//Fixture//EN
BEGIN:VTIMEZONE
TZID:Custom/Plus2
BEGIN:STANDARD
DTSTART:19700101T000000
TZOFFSETFROM:+0200
TZOFFSETTO:+0200
END:STANDARD
END:VTIMEZONE
BEGIN:VEVENT
UID:named-1
SUMMARY:Named zone
DTSTART;TZID=America/New_York:20260304T090100
DTEND;TZID=America/New_York:20260304T093000
URL:https://zoom.us/j/111
END:VEVENT
BEGIN:VEVENT
UID:own-tz
SUMMARY:Own zone
DTSTART;TZID=Custom/Plus2:20260304T160100
DTEND;TZID=Custom/Plus2:20260304T163000
LOCATION:https://meet.google.com/own-tz
END:VEVENT
BEGIN:VEVENT
UID:floating-1
SUMMARY:Floating\, local
DTSTART:20260305T030100
DTEND:20260305T033000
DESCRIPTION:Join https://teams.live.com/meet/123 now
END:VEVENT
BEGIN:VEVENT
UID:all-day
SUMMARY:Holiday
DTSTART;VALUE=DATE:20260304
DTEND;VALUE=DATE:20260305
URL:https://zoom.us/j/999
END:VEVENT
BEGIN:VEVENT
UID:weekly-ex
SUMMARY:Skipped today
DTSTART;TZID=America/New_York:20260204T090000
DTEND;TZID=America/New_York:20260204T091500
RRULE:FREQ=WEEKLY
EXDATE;TZID=America/New_York:20260304T090000
URL:https://zoom.us/j/222
END:VEVENT
BEGIN:VEVENT
UID:weekly-moved
SUMMARY:Standup
DTSTART;TZID=America/New_York:20260204T085930
DURATION:PT15M
RRULE:FREQ=WEEKLY
URL:https://zoom.us/j/333
END:VEVENT
BEGIN:VEVENT
UID:weekly-moved
RECURRENCE-ID;TZID=America/New_York:20260304T085930
SUMMARY:Moved standup
DTSTART;TZID=America/New_York:20260304T090130
DTEND;TZID=America/New_York:20260304T091500
DESCRIPTION:https://whereby.com/moved
END:VEVENT
BEGIN:VEVENT
SUMMARY:Untitled sync
DTSTART:20260304T140000Z
DTEND:20260304T143000Z
END:VEVENT
BEGIN:VEVENT
UID:later
SUMMARY:Later today
DTSTART:20260304T150000Z
DTEND:20260304T153000Z
URL:https://zoom.us/j/444
END:VEVENT
END:VCALENDAR
)";

void write_calendar(const std::filesystem::path& folder, const std::string& name, const char* text) {
    std::filesystem::create_directories(folder / name);
    std::ofstream(folder / name / "calendar.ics") << text;
}

TEST(IcalCalendar, TimedEventsAroundNowWithZonesSeriesAndLinks) {
    ScopedTimeZone zone("Pacific/Auckland");  // floating times are local: UTC+13 that day
    testing::TempDir dir;
    write_calendar(dir.path(), "work", kWork);
    auto source = platform::make_ical_calendar_source(dir.path());
    ASSERT_EQ(source->access(), platform::CalendarAccess::Authorized);

    Json meetings = Json::array();
    for (const auto& meeting : upcoming_meetings(*source, 120, kNow)) meetings.push_back(meeting.to_json());
    EXPECT_EQ(to_compact_json(meetings),
              R"([{"id":"named-1@1772632860","title":"Named zone","starts_in_secs":60,"ends_in_secs":1800,)"
              R"("join_url":"https://zoom.us/j/111","location":null},)"
              R"({"id":"own-tz@1772632860","title":"Own zone","starts_in_secs":60,"ends_in_secs":1800,)"
              R"("join_url":"https://meet.google.com/own-tz","location":"https://meet.google.com/own-tz"},)"
              R"({"id":"floating-1@1772632860","title":"Floating, local","starts_in_secs":60,"ends_in_secs":1800,)"
              R"("join_url":"https://teams.live.com/meet/123","location":null},)"
              R"({"id":"weekly-moved@1772632890","title":"Moved standup","starts_in_secs":90,"ends_in_secs":900,)"
              R"("join_url":"https://whereby.com/moved","location":null},)"
              R"({"id":"Untitled sync@1772632800","title":"Untitled sync","starts_in_secs":0,"ends_in_secs":1800,)"
              R"("join_url":null,"location":null}])");
}

TEST(IcalCalendar, NextWeeksInstancesFollowTheZonesSummerTime) {
    ScopedTimeZone zone("UTC");
    testing::TempDir dir;
    write_calendar(dir.path(), "work", kWork);
    auto source = platform::make_ical_calendar_source(dir.path());
    // A week later New York is on summer time (UTC-4): the 09:00 instances are at 13:00 UTC.
    const double next_week_13h = kNow + 7 * 86400 - 3600;
    std::vector<std::string> ids;
    for (const auto& meeting : upcoming_meetings(*source, 120, next_week_13h)) ids.push_back(meeting.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"weekly-ex@1773234000", "weekly-moved@1773233970"}));
}

TEST(IcalCalendar, AccessIsDeniedOnlyForAFolderThatCannotBeRead) {
    testing::TempDir dir;
    EXPECT_EQ(platform::make_ical_calendar_source(dir.path() / "missing")->access(),
              platform::CalendarAccess::Authorized);
    std::ofstream(dir.path() / "not-a-folder") << "x";
    auto blocked = platform::make_ical_calendar_source(dir.path() / "not-a-folder");
    EXPECT_EQ(blocked->access(), platform::CalendarAccess::Denied);
    EXPECT_EQ(access_name(blocked->access()), "denied");
    EXPECT_FALSE(blocked->request_access());
    EXPECT_TRUE(upcoming_meetings(*blocked, 120, kNow).empty());
}

TEST(IcalCalendar, DamagedFilesAreSkipped) {
    testing::TempDir dir;
    write_calendar(dir.path(), "a", "BEGIN:VCALENDAR\nnot a calendar");
    write_calendar(dir.path(), "b", kWork);
    auto source = platform::make_ical_calendar_source(dir.path());
    EXPECT_FALSE(upcoming_meetings(*source, 120, kNow).empty());
}

}  // namespace
}  // namespace quorla::detection::calendar

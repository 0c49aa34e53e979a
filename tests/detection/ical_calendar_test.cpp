// The user's local calendar files, read for the timed events around now.
#include "platform/linux/ical_calendar_source.h"
#include "platform/linux/ical_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "core/log.h"
#include "detection/calendar.h"
#include "support/sanitizer.h"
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

// Passes until the files are read: a slow or busy machine's first pass, slowed by the zones'
// first loading, may leave part of them to the next ones.
void read_through(const platform::CalendarSource& source) {
    for (int pass = 0; pass < 100 && (pass == 0 || source.has_more()); ++pass)
        (void)upcoming_meetings(source, 120, kNow);
}

TEST(IcalCalendar, TimedEventsAroundNowWithZonesSeriesAndLinks) {
    ScopedTimeZone zone("Pacific/Auckland");  // floating times are local: UTC+13 that day
    testing::TempDir dir;
    write_calendar(dir.path(), "work", kWork);
    auto source = platform::make_ical_calendar_source(dir.path());
    ASSERT_EQ(source->access(), platform::CalendarAccess::Authorized);

    read_through(*source);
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

// The passes keep the links they found: a meeting whose texts change gives the link of its
// new texts at the next pass, whichever text held the old one.
TEST(IcalCalendar, AMeetingsLinkFollowsItsTextsFromPassToPass) {
    ScopedTimeZone zone("UTC");
    testing::TempDir dir;
    auto source = platform::make_ical_calendar_source(dir.path());
    const struct {
        const char* texts;
        std::optional<std::string> link;
    } steps[] = {
        {"URL:https://zoom.us/j/111\r\n", "https://zoom.us/j/111"},
        {"URL:https://zoom.us/j/2222\r\n", "https://zoom.us/j/2222"},
        {"LOCATION:Room 4\r\n", std::nullopt},
        {"LOCATION:Room 4\r\nDESCRIPTION:Join at https://meet.google.com/abc-defg-hij\r\n",
         "https://meet.google.com/abc-defg-hij"},
        {"LOCATION:https://teams.live.com/meet/123\r\n", "https://teams.live.com/meet/123"},
        {"URL:https://zoom.us/j/111\r\n", "https://zoom.us/j/111"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.texts);
        const std::string text = std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n") +
                                 "BEGIN:VEVENT\r\nUID:sync\r\nSUMMARY:Sync\r\nDTSTART:20260304T140100Z\r\n"
                                 "DTEND:20260304T143000Z\r\n" +
                                 step.texts + "END:VEVENT\r\nEND:VCALENDAR\r\n";
        write_calendar(dir.path(), "work", text.c_str());
        // Told apart from the file before by its time as well as its size.
        const auto file = dir.path() / "work" / "calendar.ics";
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
        const auto meetings = upcoming_meetings(*source, 120, kNow);
        ASSERT_EQ(meetings.size(), 1u);
        EXPECT_EQ(meetings[0].join_url, step.link);
        EXPECT_EQ(upcoming_meetings(*source, 120, kNow).at(0).join_url, step.link) << "the pass after";
    }
}

TEST(IcalCalendar, NextWeeksInstancesFollowTheZonesSummerTime) {
    ScopedTimeZone zone("UTC");
    testing::TempDir dir;
    write_calendar(dir.path(), "work", kWork);
    auto source = platform::make_ical_calendar_source(dir.path());
    read_through(*source);
    // A week later New York is on summer time (UTC-4): the 09:00 instances are at 13:00 UTC.
    const double next_week_13h = kNow + 7 * 86400 - 3600;
    std::vector<std::string> ids;
    for (const auto& meeting : upcoming_meetings(*source, 120, next_week_13h)) ids.push_back(meeting.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"weekly-ex@1773234000", "weekly-moved@1773233970"}));
}

TEST(IcalCalendar, AccessSaysWhatTheUserCanActOn) {
    testing::TempDir dir;
    // No calendar at all: nothing was allowed or refused yet.
    auto missing = platform::make_ical_calendar_source(dir.path() / "missing");
    EXPECT_EQ(access_name(missing->access()), "not_determined");
    EXPECT_FALSE(missing->request_access());
    std::filesystem::create_directories(dir.path() / "empty" / "no-calendar-here");
    EXPECT_EQ(access_name(platform::make_ical_calendar_source(dir.path() / "empty")->access()), "not_determined");

    std::ofstream(dir.path() / "not-a-folder") << "x";
    auto blocked = platform::make_ical_calendar_source(dir.path() / "not-a-folder");
    EXPECT_EQ(access_name(blocked->access()), "denied");
    EXPECT_FALSE(blocked->request_access());
    EXPECT_TRUE(upcoming_meetings(*blocked, 120, kNow).empty());

    write_calendar(dir.path() / "empty", "work", kWork);
    auto readable = platform::make_ical_calendar_source(dir.path() / "empty");
    EXPECT_EQ(access_name(readable->access()), "authorized");
    EXPECT_TRUE(readable->request_access());
}

TEST(IcalCalendar, DamagedFilesAreSkipped) {
    testing::TempDir dir;
    write_calendar(dir.path(), "a", "BEGIN:VCALENDAR\nnot a calendar");
    write_calendar(dir.path(), "b", kWork);
    auto source = platform::make_ical_calendar_source(dir.path());
    EXPECT_FALSE(upcoming_meetings(*source, 120, kNow).empty());
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string vevent(const std::string& uid, const std::string& dtstart, const std::string& dtend,
                   const std::string& extra) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + dtstart + "\r\nDTEND:" + dtend +
           "\r\n" + extra + "END:VEVENT\r\n";
}

std::string vcalendar(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Fixture//EN\r\n" + events + "END:VCALENDAR\r\n";
}

std::vector<std::string> ids_of(const std::vector<UpcomingMeeting>& meetings) {
    std::vector<std::string> ids;
    for (const auto& meeting : meetings) ids.push_back(meeting.id);
    return ids;
}

TEST(IcalCalendar, FloatingTimesAreReadInTheZoneInForceAtEachPass) {
    // Two private zones, one hour apart on that day (both on standard time).
    const char* first = "XBT-1XBST,M3.5.0,M10.5.0/3";
    const char* second = "XHT-2XHST,M3.5.0/3,M10.5.0/4";
    testing::TempDir dir;
    write_calendar(dir.path(), "work",
                   vcalendar("BEGIN:VEVENT\r\nUID:single\r\nSUMMARY:Single\r\n"
                             "DTSTART:20260304T150100\r\nDTEND:20260304T153000\r\n"
                             "URL:https://zoom.us/j/1\r\nEND:VEVENT\r\n"
                             "BEGIN:VEVENT\r\nUID:daily\r\nSUMMARY:Daily\r\n"
                             "DTSTART:20260201T150100\r\nDTEND:20260201T151500\r\n"
                             "RRULE:FREQ=DAILY\r\nEXDATE:20260305T150100\r\n"
                             "URL:https://zoom.us/j/2\r\nEND:VEVENT\r\n"
                             "BEGIN:VEVENT\r\nUID:utc\r\nSUMMARY:UTC\r\n"
                             "DTSTART:20260304T140100Z\r\nDTEND:20260304T143000Z\r\n"
                             "URL:https://zoom.us/j/3\r\nEND:VEVENT\r\n")
                       .c_str());
    auto source = platform::make_ical_calendar_source(dir.path());
    const std::vector<std::string> at_15h01_first{"single@1772632860", "daily@1772632860", "utc@1772632860"};
    {
        ScopedTimeZone zone(first);
        EXPECT_EQ(ids_of(upcoming_meetings(*source, 120, kNow)), at_15h01_first);
    }
    {
        // Changed while the source keeps what it read: 15:01 there is an hour earlier.
        ScopedTimeZone zone(second);
        EXPECT_EQ(ids_of(upcoming_meetings(*source, 120, kNow)), std::vector<std::string>{"utc@1772632860"});
        EXPECT_EQ(ids_of(upcoming_meetings(*source, 120, kNow - 3600)),
                  (std::vector<std::string>{"single@1772629260", "daily@1772629260"}));
        // The next day's occurrence is left out as the calendar says, in that zone too.
        EXPECT_TRUE(ids_of(upcoming_meetings(*source, 120, kNow - 3600 + 86400)).empty());
    }
    {
        ScopedTimeZone zone(first);
        EXPECT_EQ(ids_of(upcoming_meetings(*source, 120, kNow)), at_15h01_first);
    }
}

TEST(IcalCalendar, AnOccurrenceIsKnownByTheStartItsRuleGivesItWhereverItWasMoved) {
    ScopedTimeZone zone("UTC");
    testing::TempDir dir;
    write_calendar(dir.path(), "work", kWork);
    auto source = platform::make_ical_calendar_source(dir.path());
    read_through(*source);
    std::map<std::string, std::optional<std::string>> occurrences;
    for (const auto& meeting : upcoming_meetings(*source, 120, kNow)) occurrences[meeting.id] = meeting.occurrence;
    // Moved from 08:59:30 New York time to 09:01:30; the single event is no occurrence.
    EXPECT_EQ(occurrences.at("weekly-moved@1772632890"), "weekly-moved@1772632770");
    EXPECT_EQ(occurrences.at("Untitled sync@1772632800"), std::nullopt);
}

TEST(IcalCalendar, SeriesBegunLongAgoAreExpandedOnlyAroundNow) {
    ScopedTimeZone zone("UTC");
    testing::TempDir dir;
    // kNow is 2026-03-04T14:00:00Z. Each series has one occurrence in the window or, by its
    // rule, none.
    const std::string events =
        // Every half hour since 2019 at :15 and :45: the 13:45 one still runs, 14:15 is beyond.
        vevent("half-hourly", "20190107T091500Z", "20190107T093000Z", "RRULE:FREQ=MINUTELY;INTERVAL=30\r\n") +
        // Every 7 minutes since 2019-01-07T09:00: 13:58 (and 14:05 is beyond the window).
        vevent("seven-minutes", "20190107T090000Z", "20190107T090100Z", "RRULE:FREQ=MINUTELY;INTERVAL=7\r\n") +
        // Every 5 hours since 2020-01-01T09:00: 13:00 lasting 90 minutes.
        vevent("five-hours", "20200101T090000Z", "20200101T103000Z", "RRULE:FREQ=HOURLY;INTERVAL=5\r\n") +
        // Every other Wednesday since 2025-01-08: 2026-03-04 is one of them.
        vevent("fortnightly", "20250108T140100Z", "20250108T143000Z", "RRULE:FREQ=WEEKLY;INTERVAL=2\r\n") +
        // The other Wednesdays: not today.
        vevent("off-week", "20250115T140100Z", "20250115T143000Z", "RRULE:FREQ=WEEKLY;INTERVAL=2\r\n") +
        // Daily from 2026-03-01 for 3 days: over before today; for 4 days: today is its last.
        vevent("count-over", "20260301T140100Z", "20260301T143000Z", "RRULE:FREQ=DAILY;COUNT=3\r\n") +
        vevent("count-last", "20260301T140100Z", "20260301T143000Z", "RRULE:FREQ=DAILY;COUNT=4\r\n") +
        // Weekly, monthly and yearly rules counted to today, or to the time before: their ends are
        // told without walking them. A counted rule with BYDAY is walked: Monday and today.
        vevent("weekly-count-over", "20260218T140100Z", "20260218T143000Z", "RRULE:FREQ=WEEKLY;COUNT=2\r\n") +
        vevent("weekly-count-last", "20260218T140100Z", "20260218T143000Z", "RRULE:FREQ=WEEKLY;COUNT=3\r\n") +
        vevent("monthly-count-over", "20251204T140100Z", "20251204T143000Z", "RRULE:FREQ=MONTHLY;COUNT=3\r\n") +
        vevent("monthly-count-last", "20251204T140100Z", "20251204T143000Z", "RRULE:FREQ=MONTHLY;COUNT=4\r\n") +
        vevent("yearly-count-over", "20240304T140100Z", "20240304T143000Z",
               "RRULE:FREQ=YEARLY;INTERVAL=2;COUNT=1\r\n") +
        vevent("yearly-count-last", "20240304T140100Z", "20240304T143000Z",
               "RRULE:FREQ=YEARLY;INTERVAL=2;COUNT=2\r\n") +
        vevent("byday-count-over", "20260302T140100Z", "20260302T143000Z",
               "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=1\r\n") +
        vevent("byday-count-last", "20260302T140100Z", "20260302T143000Z",
               "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=2\r\n") +
        // Every second since 2000, but only 100 times, and until 2001: both over long ago.
        vevent("secondly-count", "20000101T090000Z", "20000101T090001Z", "RRULE:FREQ=SECONDLY;COUNT=100\r\n") +
        vevent("secondly-until", "20000101T090000Z", "20000101T090001Z",
               "RRULE:FREQ=SECONDLY;UNTIL=20010101T000000Z\r\n") +
        // A monthly rule that never matches: no occurrence, and no stall.
        vevent("never", "20000101T140000Z", "20000101T150000Z", "RRULE:FREQ=MONTHLY;BYMONTH=2;BYMONTHDAY=30\r\n") +
        // Called off: read, then left out of the meetings.
        vevent("cancelled", "20260304T140100Z", "20260304T143000Z", "STATUS:CANCELLED\r\nURL:https://zoom.us/j/5\r\n");
    write_calendar(dir.path(), "work", vcalendar(events).c_str());
    auto source = platform::make_ical_calendar_source(dir.path());
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(ids_of(upcoming_meetings(*source, 120, kNow)),
                  (std::vector<std::string>{"half-hourly@1772631900", "seven-minutes@1772632680",
                                            "five-hours@1772629200", "fortnightly@1772632860", "count-last@1772632860",
                                            "weekly-count-last@1772632860", "monthly-count-last@1772632860",
                                            "yearly-count-last@1772632860", "byday-count-last@1772632860"}));
    }
    auto raw = source->events_between(kNow - 60, kNow + 120);
    EXPECT_EQ(std::count_if(raw.begin(), raw.end(), [](const auto& e) { return e.cancelled; }), 1);
    // Occurrences of a rule name their series; a single event names none.
    for (const auto& e : raw) EXPECT_EQ(e.series, e.cancelled ? std::nullopt : e.identifier) << e.title;
}

TEST(IcalCalendar, PassesThatRememberTheirSeriesAnswerAsAFreshReadingDoes) {
    ScopedTimeZone zone("UTC");
    testing::TempDir dir;
    const std::string events =
        vevent("daily", "20250101T140500Z", "20250101T141000Z", "RRULE:FREQ=DAILY\r\n") +
        vevent("daily-skip", "20250101T143000Z", "20250101T150000Z",
               "RRULE:FREQ=DAILY\r\nEXDATE:20260304T143000Z\r\nRDATE:20260304T144500Z\r\n") +
        vevent("hourly", "20250101T001500Z", "20250101T002000Z", "RRULE:FREQ=HOURLY\r\n") +
        vevent("counted", "20260303T150000Z", "20260303T153000Z", "RRULE:FREQ=DAILY;COUNT=2\r\n") +
        vevent("seven-minutes", "20190107T090000Z", "20190107T090100Z", "RRULE:FREQ=MINUTELY;INTERVAL=7\r\n") +
        vevent("weekly-moved", "20260225T150000Z", "20260225T151500Z", "RRULE:FREQ=WEEKLY\r\n") +
        "BEGIN:VEVENT\r\nUID:weekly-moved\r\nRECURRENCE-ID:20260304T150000Z\r\nSUMMARY:moved\r\n"
        "DTSTART:20260304T152000Z\r\nDTEND:20260304T153000Z\r\nEND:VEVENT\r\n";
    write_calendar(dir.path(), "work", vcalendar(events).c_str());
    auto remembering = platform::make_ical_calendar_source(dir.path());
    auto starts = [](const std::vector<platform::CalendarEvent>& found) {
        std::vector<std::string> out;
        for (const auto& e : found) out.push_back(e.title + "@" + std::to_string(static_cast<long long>(e.start)));
        return out;
    };
    // Every 30 s over two hours, as the detector asks, then a step back in time.
    std::vector<double> moments;
    for (int step = 0; step <= 240; ++step) moments.push_back(kNow + 30.0 * step);
    moments.push_back(kNow - 3600);
    std::size_t seen = 0;
    for (double now : moments) {
        const auto found = starts(remembering->events_between(now - 60, now + 120));
        seen += found.size();
        EXPECT_EQ(found, starts(platform::make_ical_calendar_source(dir.path())->events_between(now - 60, now + 120)))
            << static_cast<long long>(now);
    }
    EXPECT_GT(seen, 100u);
}

TEST(IcalCalendar, APassCutShortByItsBudgetResumesWhereItStoppedAndKeepsTheCalendarsOrder) {
    ScopedTimeZone zone("UTC");
    testing::TempDir dir;
    // Thousands of series repeating every second: more than one pass may expand again.
    constexpr int kSeries = 3000;
    std::string events;
    for (int i = 0; i < kSeries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s-%04d", i);
        events += vevent(name, "20000101T090000Z", "20000101T100000Z", "RRULE:FREQ=SECONDLY\r\n");
    }
    write_calendar(dir.path(), "fast", vcalendar(events).c_str());
    auto source = platform::make_ical_calendar_source(dir.path());
    std::set<std::string> answered;
    for (int pass = 0; pass < 200 && answered.size() < kSeries; ++pass) {
        const auto found = source->events_between(kNow - 60, kNow + 120);
        std::vector<std::string> titles;
        for (const auto& e : found) titles.push_back(e.title);
        EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end())) << pass;
        if (pass > 0) answered.insert(titles.begin(), titles.end());
    }
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(kSeries));
}

TEST(IcalCalendar, HostileFilesCostLittleAndTheGoodMeetingIsStillFound) {
    ScopedTimeZone zone("UTC");
    testing::TempDir dir;
    const std::string good = vevent("good", "20260304T140100Z", "20260304T143000Z", "URL:https://zoom.us/j/42\r\n");
    write_calendar(dir.path(), "good", vcalendar(good).c_str());

    struct Hostile {
        const char* name;
        std::string text;
    };
    std::vector<Hostile> hostile;
    {
        std::string events;
        for (int i = 0; i < 300; ++i) {
            events += vevent("secondly-" + std::to_string(i), "20000101T090000Z", "20000101T093000Z",
                             "RRULE:FREQ=SECONDLY\r\nLOCATION:https://zoom.us/j/" + std::to_string(i) + "\r\n");
        }
        hostile.push_back({"secondly rules from 2000", vcalendar(events)});
    }
    hostile.push_back({"a 30 MB line", vcalendar(vevent("long", "20260304T140100Z", "20260304T143000Z",
                                                        "DESCRIPTION:" + std::string(30'000'000, 'x') + "\r\n"))});
    {
        std::string big = "BEGIN:VCALENDAR\r\n";
        const std::string filler = "X-FILLER:" + std::string(60, 'y') + "\r\n";
        while (big.size() < 65'000'000) big += filler;
        hostile.push_back({"a 65 MB file", big + good + "END:VCALENDAR\r\n"});
    }
    {
        std::mt19937 random(7);
        std::string bytes(2'000'000, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(1 + random() % 255);
        hostile.push_back({"garbage bytes", bytes});
        hostile.push_back({"garbage inside a calendar", vcalendar(bytes.substr(0, 200'000))});
    }
    // A 2 MiB line in a small file: that line goes, its event and the one after it stay.
    hostile.push_back({"a 2 MiB line", vcalendar(vevent("attachment", "20260304T140100Z", "20260304T143000Z",
                                                        "ATTACH:" + std::string(2 << 20, 'z') + "\r\n") +
                                                 vevent("after-long-line", "20260304T140200Z", "20260304T143000Z",
                                                        "URL:https://zoom.us/j/43\r\n"))});
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        std::filesystem::create_directories(dir.path() / ("hostile-" + std::to_string(i)));
        std::ofstream(dir.path() / ("hostile-" + std::to_string(i)) / "calendar.ics", std::ios::binary)
            << hostile[i].text;
    }
    hostile.clear();

    auto source = platform::make_ical_calendar_source(dir.path());
    // The first passes read the files as far as the pass budget allows; the good meeting's small
    // file, read first, is found at once.
    int reading = 0;
    for (; reading < 100; ++reading) {
        const auto meetings = upcoming_meetings(*source, 120, kNow);
        EXPECT_TRUE(std::any_of(meetings.begin(), meetings.end(), [](const UpcomingMeeting& m) {
            return m.id == "good@1772632860";
        })) << reading;
        if (!source->has_more()) break;
    }
    EXPECT_LT(reading, 100);
    double slowest_later_pass = 0;
    for (int pass = 0; pass < 4; ++pass) {
        const double began = thread_cpu_ms();
        const auto meetings = upcoming_meetings(*source, 120, kNow);
        const double spent = thread_cpu_ms() - began;
        if (pass > 0) slowest_later_pass = std::max(slowest_later_pass, spent);
        std::vector<std::string> found;
        for (const auto& meeting : meetings) {
            if (!meeting.id.starts_with("secondly-")) found.push_back(meeting.id);
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found,
                  (std::vector<std::string>{"after-long-line@1772632920", "attachment@1772632860", "good@1772632860"}))
            << pass;
        // A series repeating every second gives a bounded handful, not one meeting per second.
        EXPECT_LE(meetings.size(), 3u + 300u * 32u);
    }
    // Passes after the first read nothing again: a loose sanity bound (the strict figure is in
    // bench/detection_bench.cpp). It is processor time, so only the sanitizers' slowdown counts.
    EXPECT_LT(slowest_later_pass, 500.0 * quorla::testing::kSanitizerSlowdown);
}

TEST(IcalCalendar, OversizedFilesAndLinesAreLoggedOncePerVersionOfTheFile) {
    ScopedTimeZone zone("UTC");
    testing::TempDir dir;
    write_calendar(dir.path(), "large", (std::string(17 << 20, 'y') + "\n").c_str());
    write_calendar(dir.path(), "long-line",
                   vcalendar(vevent("kept", "20260304T140100Z", "20260304T143000Z",
                                    "X-NOTE:" + std::string(1 << 20, 'z') + "\r\n  folded rest\r\n"))
                       .c_str());
    log::install();  // once per process; later calls change nothing
    ::testing::internal::CaptureStdout();
    auto source = platform::make_ical_calendar_source(dir.path());
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(ids_of(upcoming_meetings(*source, 120, kNow)), std::vector<std::string>{"kept@1772632860"});
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Calendar file skipped: it is larger than 16 MiB"), 1u) << out;
    EXPECT_EQ(count("Calendar file line skipped: it is longer than 1 MiB"), 1u) << out;
    EXPECT_EQ(count((dir.path() / "large" / "calendar.ics").string()), 1u) << out;
    EXPECT_EQ(count("line=9 bytes=1048585"), 1u) << out;
}

// Read a part at a time, as a large file's first passes read it, a file gives what reading it
// at once gives: the overlong line and its folded rest dropped, every component cut where it is.
TEST(IcalCalendar, AFileReadAPartAtATimeIsCutAsWhenReadAtOnce) {
    testing::TempDir dir;
    std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Zone\r\nEND:VTIMEZONE\r\n";
    for (int i = 0; i < 200; ++i) {
        text += "BEGIN:VEVENT\r\nUID:e" + std::to_string(i) + "\r\n";
        if (i % 67 == 5) text += "X-NOTE:" + std::string((1 << 20) + i, 'z') + "\r\n  folded rest\r\n";
        text += "BEGIN:VALARM\r\nEND:VALARM\r\nEND:VEVENT\r\n";
    }
    text += "END:VCALENDAR\r\n";
    const auto path = dir.path() / "calendar.ics";
    std::ofstream(path, std::ios::binary) << text;

    const auto whole = platform::ical::read_bounded(path);
    ASSERT_TRUE(whole);
    const auto expected = platform::ical::split_components(*whole, path);
    ASSERT_EQ(expected.size(), 201u);
    platform::ical::TextReader reader;
    ASSERT_TRUE(reader.open(path));
    int steps = 0;
    // One read of 1 MiB, or 256 lines, a step.
    while (!reader.step([allowed = true]() mutable { return std::exchange(allowed, false); })) ++steps;
    EXPECT_GE(steps, 6);
    const auto read = reader.take_text();
    const auto components = reader.take_components();
    EXPECT_EQ(read.view(), *whole);
    ASSERT_EQ(components.size(), expected.size());
    for (std::size_t i = 0; i < components.size(); ++i) {
        EXPECT_EQ(components[i].zone, expected[i].zone) << i;
        EXPECT_EQ(components[i].text, expected[i].text) << i;
    }
}

TEST(IcalCalendar, AChangedFileIsReadAgain) {
    ScopedTimeZone zone("UTC");
    testing::TempDir dir;
    write_calendar(dir.path(), "work", vcalendar(vevent("first", "20260304T140100Z", "20260304T143000Z", "")).c_str());
    auto source = platform::make_ical_calendar_source(dir.path());
    EXPECT_EQ(ids_of(upcoming_meetings(*source, 120, kNow)), std::vector<std::string>{"first@1772632860"});
    // Same size, new content, put in place as editors do: the file is told apart all the same.
    const auto next = vcalendar(vevent("other", "20260304T140100Z", "20260304T143000Z", ""));
    std::ofstream(dir.path() / "work" / "calendar.ics.tmp") << next;
    std::filesystem::rename(dir.path() / "work" / "calendar.ics.tmp", dir.path() / "work" / "calendar.ics");
    EXPECT_EQ(ids_of(upcoming_meetings(*source, 120, kNow)), std::vector<std::string>{"other@1772632860"});
    std::filesystem::remove_all(dir.path() / "work");
    EXPECT_TRUE(upcoming_meetings(*source, 120, kNow).empty());
}

}  // namespace
}  // namespace quorla::detection::calendar

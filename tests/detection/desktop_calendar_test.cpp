// The desktop's calendar store, private to the test: its registry and calendar factory on a
// session bus of the test's own, calendars made through the registry and events added through
// the store's client library.
#include "platform/linux/eds_calendar_source.h"
#include "platform/linux/ical_calendar_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "data/repository.h"
#include "detection/calendar.h"
#include "detection/meeting_detector.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/recording_event_sink.h"
#include "support/calendar_store_session.h"
#include "support/poll.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/timed_calendar.h"

namespace quorla::detection {
namespace {

using namespace std::chrono_literals;

// 2026-03-04T14:00:00Z, a Wednesday; New York is on standard time (UTC-5), as it was a year
// before.
constexpr double kNow = 1772632800;

std::string vevent(const std::string& body) { return "BEGIN:VEVENT\r\n" + body + "END:VEVENT\r\n"; }

// The `meeting-scheduled` payloads of at least `passes` calendar passes of a detector over
// `source`, at kNow, with the calendar switched on in a store of its own in `dir`.
std::vector<Json> scheduled_after_passes(std::shared_ptr<platform::CalendarSource> source,
                                         const std::filesystem::path& dir, std::size_t passes) {
    auto opened = data::Repository::open(dir / "velmo_quint.db");
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return {};
    std::shared_ptr<data::Repository> repository = std::move(*opened);
    auto settings = repository->get_settings().value();
    settings.use_calendar = true;
    EXPECT_TRUE(repository->update_settings(settings));
    auto events = std::make_shared<platform::RecordingEventSink>();
    auto detector =
        MeetingDetector::create({nullptr, nullptr, std::move(source), std::make_shared<platform::FakeClock>()});
    detector->start({.repository = repository,
                     .events = events,
                     .wall_now = [] { return kNow; },
                     .scan_period = 1h,
                     .calendar_period = 5ms});
    EXPECT_TRUE(testing::poll_until([&] { return detector->calendar_passes() >= passes; }, 10s,
                                    [passes] { return "fewer than " + std::to_string(passes) + " calendar passes"; }));
    detector->stop();
    detector->join();
    return events->payloads("meeting-scheduled");
}

TEST(DesktopCalendar, StoreMeetingsAreAnnouncedByTheDetectorsCalendarPass) {
    auto& store = testing::CalendarStoreSession::shared();
    ASSERT_EQ(store.error(), "");
    std::string error;
    ECalClient* work = store.add_local_calendar("Work", true, error);
    ASSERT_TRUE(work) << error;
    ECalClient* team = store.add_local_calendar("Team", true, error);
    ASSERT_TRUE(team) << error;
    ECalClient* old = store.add_local_calendar("Switched off", false, error);
    ASSERT_TRUE(old) << error;

    // A minute ahead, with its link in the notes.
    EXPECT_EQ(store.add_event(work, vevent("UID:review\r\nSUMMARY:Design review\r\nDTSTART:20260304T140100Z\r\n"
                                           "DTEND:20260304T143000Z\r\nLOCATION:Room 4\r\n"
                                           "DESCRIPTION:Join https://meet.google.com/abc-defg-hij\\, thanks\r\n")),
              "");
    // Weekly in New York since a year ago: today's is at 14:00:30 UTC.
    EXPECT_EQ(store.add_zone(team, "America/New_York"), "");
    EXPECT_EQ(store.add_event(team, vevent("UID:weekly\r\nSUMMARY:Weekly sync\r\n"
                                           "DTSTART;TZID=America/New_York:20250305T090030\r\n"
                                           "DTEND;TZID=America/New_York:20250305T093000\r\n"
                                           "RRULE:FREQ=WEEKLY\r\nURL:https://zoom.us/j/777\r\n")),
              "");
    // Called off, all day, later, and in a calendar switched off: none is announced.
    EXPECT_EQ(store.add_event(work, vevent("UID:cancelled\r\nSUMMARY:Called off\r\nDTSTART:20260304T140030Z\r\n"
                                           "DTEND:20260304T143000Z\r\nSTATUS:CANCELLED\r\n"
                                           "URL:https://zoom.us/j/1\r\n")),
              "");
    EXPECT_EQ(store.add_event(work, vevent("UID:offsite\r\nSUMMARY:Offsite\r\nDTSTART;VALUE=DATE:20260304\r\n"
                                           "DTEND;VALUE=DATE:20260305\r\nURL:https://zoom.us/j/2\r\n")),
              "");
    EXPECT_EQ(store.add_event(work, vevent("UID:later\r\nSUMMARY:Later\r\nDTSTART:20260304T150000Z\r\n"
                                           "DTEND:20260304T153000Z\r\nURL:https://zoom.us/j/3\r\n")),
              "");
    EXPECT_EQ(store.add_event(old, vevent("UID:hidden\r\nSUMMARY:Hidden\r\nDTSTART:20260304T140100Z\r\n"
                                          "DTEND:20260304T143000Z\r\nURL:https://zoom.us/j/4\r\n")),
              "");

    testing::TempDir dir;
    auto source = platform::make_desktop_calendar_source(dir.path() / "no-files");
    EXPECT_EQ(calendar::access_name(source->access()), "authorized");
    // The store lists the cancelled and all-day events; the meetings leave them out. A pass reads
    // within its budget, so a slow build may list a series a pass or two later.
    const std::vector<std::string> listed{"Called off", "Design review", "Offsite", "Weekly sync"};
    std::vector<std::string> titles;
    for (int pass = 0; pass < 5 && titles != listed; ++pass) {
        titles.clear();
        for (const auto& event : source->events_between(kNow - 60, kNow + 120)) titles.push_back(event.title);
        std::sort(titles.begin(), titles.end());
    }
    EXPECT_EQ(titles, listed);

    // One prompt per pass: the two meetings due take two passes; the third adds none.
    std::vector<std::string> announced;
    for (const auto& payload : scheduled_after_passes(source, dir.path(), 3))
        announced.push_back(to_compact_json(payload));
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, (std::vector<std::string>{
                             R"({"id":"review@1772632860","title":"Design review","starts_in_secs":60,)"
                             R"("ends_in_secs":1800,"join_url":"https://meet.google.com/abc-defg-hij",)"
                             R"("location":"Room 4"})",
                             R"({"id":"weekly@1772632830","title":"Weekly sync","starts_in_secs":30,)"
                             R"("ends_in_secs":1800,"join_url":"https://zoom.us/j/777","location":null})",
                         }));
    for (ECalClient* client : {work, team, old}) g_object_unref(client);
}

// The events' UIDs, each once.
std::vector<std::string> ids_between(const platform::CalendarSource& source, double from, double to) {
    std::set<std::string> ids;
    for (const auto& event : source.events_between(from, to)) ids.insert(event.identifier.value_or(event.title));
    return {ids.begin(), ids.end()};
}

TEST(DesktopCalendar, EndlessRulesInTheStoreKeepTheGoodMeetingAndLaterChangesArrive) {
    auto& store = testing::CalendarStoreSession::shared();
    ASSERT_EQ(store.error(), "");
    std::string error;
    ECalClient* hostile = store.add_local_calendar("Hostile", true, error);
    ASSERT_TRUE(hostile) << error;
    // Rules without end begun years ago: the store itself would expand every one of them.
    EXPECT_EQ(store.add_event(hostile, vevent("UID:secondly\r\nSUMMARY:Every second\r\nDTSTART:20200101T090000Z\r\n"
                                              "DTEND:20200101T090500Z\r\nRRULE:FREQ=SECONDLY\r\n"
                                              "URL:https://zoom.us/j/1\r\n")),
              "");
    EXPECT_EQ(store.add_event(hostile, vevent("UID:minutely\r\nSUMMARY:Every minute\r\nDTSTART:20210101T090000Z\r\n"
                                              "DTEND:20210101T090500Z\r\nRRULE:FREQ=MINUTELY\r\n"
                                              "URL:https://zoom.us/j/2\r\n")),
              "");
    EXPECT_EQ(store.add_event(hostile, vevent("UID:good\r\nSUMMARY:Good\r\nDTSTART:20260304T140100Z\r\n"
                                              "DTEND:20260304T143000Z\r\nURL:https://zoom.us/j/42\r\n")),
              "");

    testing::TempDir dir;
    auto source = platform::make_desktop_calendar_source(dir.path() / "no-files");
    for (int pass = 0; pass < 3; ++pass) {
        const auto meetings = calendar::upcoming_meetings(*source, 120, kNow + pass * 30);
        std::size_t good = 0, secondly = 0, minutely = 0;
        for (const auto& meeting : meetings) {
            if (meeting.id == "good@1772632860") ++good;
            if (meeting.id.starts_with("secondly@")) ++secondly;
            if (meeting.id.starts_with("minutely@")) ++minutely;
        }
        EXPECT_EQ(good, 1u) << pass;
        // Each endless series gives a bounded handful around now, never one per second.
        EXPECT_GT(secondly, 0u) << pass;
        EXPECT_LE(secondly, 32u) << pass;
        EXPECT_GT(minutely, 0u) << pass;
        EXPECT_LE(minutely, 32u) << pass;
    }

    // The detector's passes over it prompt for the good meeting alone.
    std::vector<std::string> prompted;
    for (const auto& payload : scheduled_after_passes(source, dir.path(), 5))
        prompted.push_back(payload["id"].get<std::string>());
    EXPECT_EQ(prompted, std::vector<std::string>{"good@1772632860"});

    // The calendar is followed, not read once: an event added later arrives, one removed goes.
    EXPECT_EQ(store.add_event(hostile, vevent("UID:late\r\nSUMMARY:Late\r\nDTSTART:20260304T140130Z\r\n"
                                              "DTEND:20260304T143000Z\r\n")),
              "");
    auto has = [&](const char* uid) {
        const auto ids = ids_between(*source, kNow + 60, kNow + 120);
        return std::find(ids.begin(), ids.end(), uid) != ids.end();
    };
    EXPECT_TRUE(testing::poll_until([&] { return has("late"); }, 10s));
    GError* failure = nullptr;
    ASSERT_TRUE(e_cal_client_remove_object_sync(hostile, "good", nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                nullptr, &failure))
        << (failure ? failure->message : "");
    EXPECT_TRUE(testing::poll_until([&] { return !has("good"); }, 10s));
    EXPECT_TRUE(has("late") && has("secondly") && has("minutely"));
    g_object_unref(hostile);
}

TEST(DesktopCalendar, FloatingTimesAreReadInTheProcesssZoneByTheStoreAndTheFilesAlike) {
    auto& store = testing::CalendarStoreSession::shared();
    ASSERT_EQ(store.error(), "");
    // A zone other than the system's (/etc/localtime, which the store keeps to): floating times
    // follow TZ in both readers.
    testing::ScopedTimeZone zone("QST-05:30");
    std::string error;
    ECalClient* floating = store.add_local_calendar("Floating", true, error);
    ASSERT_TRUE(floating) << error;
    // 19:31 and, weekly since a year ago, 19:30:30 at UTC+5:30: 14:01 and 14:00:30 UTC.
    const std::string events[] = {
        vevent("UID:floating-once\r\nSUMMARY:Once\r\nDTSTART:20260304T193100\r\nDTEND:20260304T200000\r\n"),
        vevent("UID:floating-weekly\r\nSUMMARY:Weekly\r\nDTSTART:20250305T193030\r\nDTEND:20250305T200000\r\n"
               "RRULE:FREQ=WEEKLY\r\n"),
    };
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "files" / "local");
    std::ofstream ics(dir.path() / "files" / "local" / "calendar.ics");
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
    for (const auto& event : events) {
        EXPECT_EQ(store.add_event(floating, event), "");
        ics << event;
    }
    ics << "END:VCALENDAR\r\n";
    ics.close();

    auto starts = [](const platform::CalendarSource& source) {
        std::map<std::string, double> out;
        for (const auto& event : source.events_between(kNow - 60, kNow + 120)) {
            if (event.identifier && event.identifier->starts_with("floating-")) out[*event.identifier] = event.start;
        }
        return out;
    };
    const std::map<std::string, double> expected = {{"floating-once", kNow + 60}, {"floating-weekly", kNow + 30}};
    EXPECT_EQ(starts(*platform::make_desktop_calendar_source(dir.path() / "no-files")), expected);
    EXPECT_EQ(starts(*platform::make_ical_calendar_source(dir.path() / "files")), expected);
    g_object_unref(floating);
}

TEST(DesktopCalendar, WithoutTheStoreOnTheBusTheLocalFilesAreRead) {
    // A session bus on which the store is not running (it is only started when asked for).
    auto& session = testing::CalendarStoreSession::shared(false);
    ASSERT_EQ(session.error(), "");
    testing::TempDir dir;
    auto source = platform::make_desktop_calendar_source(dir.path());
    EXPECT_EQ(calendar::access_name(source->access()), "not_determined");
    std::filesystem::create_directories(dir.path() / "work");
    std::ofstream(dir.path() / "work" / "calendar.ics")
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
        << vevent("UID:local\r\nSUMMARY:Local\r\nDTSTART:20260304T140100Z\r\nDTEND:20260304T143000Z\r\n")
        << "END:VCALENDAR\r\n";
    EXPECT_EQ(calendar::access_name(source->access()), "authorized");
    auto events = source->events_between(kNow - 60, kNow + 120);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "Local");

    // Asking for access starts the store on the bus; from then on it answers, and its calendars
    // (here only the built-in empty ones) are read instead of the files.
    EXPECT_TRUE(source->request_access());
    EXPECT_EQ(calendar::access_name(source->access()), "authorized");
    EXPECT_TRUE(source->events_between(kNow - 60, kNow + 120).empty());
}

TEST(DesktopCalendar, WithoutTheStoreCalendarsSwitchedOffInItsSourcesAreNotRead) {
    auto& session = testing::CalendarStoreSession::shared(false);
    ASSERT_EQ(session.error(), "");
    testing::TempDir dir;
    const auto calendars = dir.path() / "calendar";
    const auto sources = dir.path() / "sources";
    std::filesystem::create_directories(sources);
    struct Case {
        const char* uid;
        const char* source_file;  // none: a calendar the store keeps without one, as its own
        bool read;
    };
    const std::vector<Case> cases = {
        {"system", nullptr, true},
        {"on", "[Data Source]\nDisplayName=On\nEnabled=true\nParent=local-stub\n", true},
        {"off", "[Data Source]\nDisplayName=Off\nEnabled=false\nParent=local-stub\n\n[Calendar]\nBackendName=local\n",
         false},
        {"unsaid", "[Data Source]\nDisplayName=Unsaid\n", true},
        {"unreadable-value", "[Data Source]\nEnabled=perhaps\n", true},
        {"not-a-key-file", "\x01\x02 garbage", true},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        std::filesystem::create_directories(calendars / c.uid);
        std::ofstream(calendars / c.uid / "calendar.ics")
            << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
            << vevent(std::string("UID:") + c.uid +
                      "\r\nSUMMARY:Meeting\r\nDTSTART:20260304T140100Z\r\n"
                      "DTEND:20260304T143000Z\r\nURL:https://zoom.us/j/5\r\n")
            << "END:VCALENDAR\r\n";
        if (c.source_file) std::ofstream(sources / (std::string(c.uid) + ".source")) << c.source_file;
        if (c.read) expected.push_back(std::string(c.uid) + "@1772632860");
    }
    std::sort(expected.begin(), expected.end());
    auto source = platform::make_desktop_calendar_source(calendars, sources);
    std::vector<std::string> announced;
    for (const auto& meeting : calendar::upcoming_meetings(*source, 120, kNow)) announced.push_back(meeting.id);
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, expected);
}

std::string source_uid(ECalClient* calendar) { return e_source_get_uid(e_client_get_source(E_CLIENT(calendar))); }

// Whether the calendar file the store keeps for `folder` holds `text` yet (the store writes it a
// moment after a change).
bool store_file_holds(const std::filesystem::path& calendars, const std::string& folder, const std::string& text) {
    std::ifstream file(calendars / folder / "calendar.ics");
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

TEST(DesktopCalendar, WithTheStoreStoppedThePersonalCalendarSwitchedOffInTheStoreIsNotRead) {
    auto& store = testing::CalendarStoreSession::shared();
    ASSERT_EQ(store.error(), "");
    std::string error;
    ECalClient* personal = store.open_calendar("system-calendar", error);
    ASSERT_TRUE(personal) << error;
    ECalClient* work = store.add_local_calendar("Work", true, error);
    ASSERT_TRUE(work) << error;
    const std::string due = "DTSTART:20260304T140100Z\r\nDTEND:20260304T143000Z\r\nURL:https://zoom.us/j/5\r\n";
    EXPECT_EQ(store.add_event(personal, vevent("UID:personal\r\nSUMMARY:Personal\r\n" + due)), "");
    EXPECT_EQ(store.add_event(work, vevent("UID:work\r\nSUMMARY:Work\r\n" + due)), "");
    // Switched off as the calendar application does it: the store writes the built-in
    // calendar's source file, named after the source, while its events stay in "system".
    ASSERT_EQ(store.set_enabled("system-calendar", false), "");
    const auto calendars = store.dir() / "data" / "evolution" / "calendar";
    const auto sources = store.dir() / "config" / "evolution" / "sources";
    ASSERT_TRUE(testing::poll_until(
        [&] {
            return store_file_holds(calendars, "system", "UID:personal") &&
                   store_file_holds(calendars, source_uid(work), "UID:work") &&
                   std::filesystem::exists(sources / "system-calendar.source");
        },
        20s));
    g_object_unref(personal);
    g_object_unref(work);
    ASSERT_EQ(store.stop_store(), "");

    testing::TempDir dir;
    auto source = platform::make_desktop_calendar_source(calendars, sources);
    std::vector<std::string> prompted;
    for (const auto& payload : scheduled_after_passes(source, dir.path(), 3))
        prompted.push_back(payload["id"].get<std::string>());
    EXPECT_EQ(prompted, std::vector<std::string>{"work@1772632860"});
}

// 3,000 series repeating every few seconds, each with a link.
std::vector<std::string> busy_series() {
    std::vector<std::string> events;
    for (int i = 0; i < 3000; ++i) {
        events.push_back(vevent("UID:busy-" + std::to_string(i) +
                                "\r\nSUMMARY:Busy\r\nDTSTART:20260101T090000Z\r\n"
                                "DTEND:20260101T090500Z\r\nRRULE:FREQ=SECONDLY;INTERVAL=" +
                                std::to_string(1 + i % 7) + "\r\nURL:https://zoom.us/j/" + std::to_string(i) + "\r\n"));
    }
    return events;
}

// Daily at 14:01 UTC since a year ago.
const std::string kStandup = vevent(
    "UID:standup\r\nSUMMARY:Standup\r\nDTSTART:20250304T140100Z\r\n"
    "DTEND:20250304T141500Z\r\nRRULE:FREQ=DAILY\r\nURL:https://zoom.us/j/42\r\n");

// The standup is not due at the first reading, ten minutes before: it must be expanded again
// when the window reaches it, beside a calendar whose series need expanding at every pass.
void expect_standup_announced(std::shared_ptr<platform::CalendarSource> source, const std::filesystem::path& dir,
                              const char* where) {
    (void)source->events_between(kNow - 600 - 60, kNow - 600 + 120);
    std::vector<std::string> prompted;
    for (const auto& payload : scheduled_after_passes(source, dir, 3))
        prompted.push_back(payload["id"].get<std::string>());
    EXPECT_TRUE(std::find(prompted.begin(), prompted.end(), "standup@1772632860") != prompted.end())
        << where << ": " << ::testing::PrintToString(prompted);
}

TEST(DesktopCalendar, ABusyCalendarDoesNotKeepALaterCalendarsSeriesFromBeingExpanded) {
    auto& store = testing::CalendarStoreSession::shared();
    ASSERT_EQ(store.error(), "");
    std::string error;
    ECalClient* busy = store.add_local_calendar("A busy calendar", true, error);
    ASSERT_TRUE(busy) << error;
    ECalClient* work = store.add_local_calendar("Work", true, error);
    ASSERT_TRUE(work) << error;
    const auto series = busy_series();
    ASSERT_EQ(store.add_events(busy, series), "");
    ASSERT_EQ(store.add_event(work, kStandup), "");
    testing::TempDir dir;
    expect_standup_announced(platform::make_desktop_calendar_source(dir.path() / "no-files"), dir.path(), "store");

    // The same in the calendar files, the busy one read first.
    const auto files = dir.path() / "files";
    for (const auto& [folder, events] : {std::pair{"a-busy", series}, std::pair{"work", std::vector{kStandup}}}) {
        std::filesystem::create_directories(files / folder);
        std::ofstream ics(files / folder / "calendar.ics");
        ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
        for (const auto& event : events) ics << event;
        ics << "END:VCALENDAR\r\n";
    }
    expect_standup_announced(platform::make_ical_calendar_source(files), dir.path(), "files");
    g_object_unref(busy);
    g_object_unref(work);
}

TEST(DesktopCalendar, ALargeCalendarIsReadOverSeveralPassesWithNothingLostOrTwice) {
    auto& store = testing::CalendarStoreSession::shared();
    ASSERT_EQ(store.error(), "");
    std::string error;
    ECalClient* large = store.add_local_calendar("Large", true, error);
    ASSERT_TRUE(large) << error;
    // 20,000 meetings due at once: more than one pass may read, and a series moved out of in it.
    constexpr int kEvents = 20'000;
    std::vector<std::string> events;
    for (int i = 0; i < kEvents; ++i) {
        events.push_back(vevent("UID:large-" + std::to_string(i) +
                                "\r\nSUMMARY:Large\r\nDTSTART:20260304T140100Z\r\n"
                                "DTEND:20260304T143000Z\r\nURL:https://zoom.us/j/" +
                                std::to_string(i) + "\r\n"));
    }
    events.push_back(
        vevent("UID:daily\r\nSUMMARY:Daily\r\nDTSTART:20260101T140100Z\r\nDTEND:20260101T143000Z\r\n"
               "RRULE:FREQ=DAILY\r\n"));
    events.push_back(
        vevent("UID:daily\r\nRECURRENCE-ID:20260304T140100Z\r\nSUMMARY:Daily, moved\r\n"
               "DTSTART:20260304T140130Z\r\nDTEND:20260304T143000Z\r\n"));
    for (std::size_t begin = 0; begin < events.size(); begin += 5'000) {
        ASSERT_EQ(store.add_events(
                      large, std::vector<std::string>(
                                 events.begin() + static_cast<std::ptrdiff_t>(begin),
                                 events.begin() + static_cast<std::ptrdiff_t>(std::min(events.size(), begin + 5'000)))),
                  "");
    }
    testing::TempDir dir;
    // The same in a calendar file.
    std::filesystem::create_directories(dir.path() / "files" / "large");
    {
        std::ofstream ics(dir.path() / "files" / "large" / "calendar.ics");
        ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
        for (const auto& event : events) ics << event;
        ics << "END:VCALENDAR\r\n";
    }
    for (const auto& [where, source] :
         {std::pair{"store", platform::make_desktop_calendar_source(dir.path() / "no-files")},
          std::pair{"files", platform::make_ical_calendar_source(dir.path() / "files")}}) {
        std::size_t passes = 0;
        std::size_t last = 0;
        std::vector<std::string> titles;
        for (; passes < 5'000; ++passes) {
            const auto found = source->events_between(kNow - 60, kNow + 120);
            std::set<std::string> ids;
            titles.clear();
            std::size_t single = 0;
            for (const auto& event : found) {
                if (event.identifier == "daily") titles.push_back(event.title);
                else ++single;
                ids.insert(event.identifier.value_or(""));
            }
            // Events read once serve from then on, each once.
            EXPECT_EQ(ids.size() - (titles.empty() ? 0 : 1), single) << where << passes;
            EXPECT_GE(single, last) << where << passes;
            last = single;
            if (last == static_cast<std::size_t>(kEvents) && !source->has_more()) break;
            // The store may still be sending the listing.
            if (!source->has_more()) std::this_thread::sleep_for(10ms);
        }
        RecordProperty(std::string(where) + "_passes", static_cast<int>(passes) + 1);
        EXPECT_EQ(last, static_cast<std::size_t>(kEvents)) << where;
        EXPECT_EQ(titles, std::vector<std::string>{"Daily, moved"}) << where;
    }
    g_object_unref(large);
}

// 100,000 daily series in a calendar the store finds when it starts, none due in the next
// minutes, and its standup among them.
void seed_large_calendar(const std::filesystem::path& dir) {
    const auto sources = dir / "config" / "evolution" / "sources";
    const auto folder = dir / "data" / "evolution" / "calendar" / "large";
    std::filesystem::create_directories(sources);
    std::filesystem::create_directories(folder);
    std::ofstream(sources / "large.source") << "[Data Source]\nDisplayName=Large\nEnabled=true\nParent=local-stub\n\n"
                                               "[Calendar]\nBackendName=local\n";
    std::ofstream ics(folder / "calendar.ics");
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
    for (int i = 0; i < 100'000; ++i) {
        if (i == 50'000) ics << kStandup;
        // Every minute of the working day but 13:00 to 14:59, begun over 2025, some ended.
        const int hour = 9 + (i / 60) % 8;
        char start[20];
        std::snprintf(start, sizeof start, "2025%02d%02dT%02d%02d00Z", 1 + i % 12, 1 + i % 28,
                      hour < 13 ? hour : hour + 2, i % 60);
        ics << vevent("UID:d" + std::to_string(i) + "\r\nSUMMARY:Daily\r\nDTSTART:" + start +
                      "\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY" + (i % 5 == 0 ? ";UNTIL=20250601T000000Z" : "") +
                      "\r\nURL:https://zoom.us/j/" + std::to_string(i) + "\r\n");
    }
    ics << "END:VCALENDAR\r\n";
}

// The texts that can fall in the window are parsed as they are listed, before the rest: the
// standup is listed by a pass while the calendar is still far from read, and the detector
// prompts it. Every pass, taking the store's messages and letting the listing go included, keeps
// within its budget.
TEST(DesktopCalendar, ALargeCalendarsMeetingIsListedWhileItsSeriesAreFirstRead) {
    auto& store = testing::CalendarStoreSession::shared(true, seed_large_calendar);
    ASSERT_EQ(store.error(), "");
    testing::TempDir dir;
    auto source =
        std::make_shared<testing::TimedCalendar>(platform::make_desktop_calendar_source(dir.path() / "no-files"));
    // The first pass opens the calendar; meanwhile the store loads it and sends its listing,
    // which the passes then take faster than they can parse it.
    for (int pass = 0; pass < 600 && !source->has_more(); ++pass) {
        (void)source->events_between(kNow - 60, kNow + 120);
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(5s);
    std::optional<int> listed_at;
    bool in_part = false;
    int passes = 0;
    for (; passes < 20'000; ++passes) {
        const auto ids = ids_between(*source, kNow - 60, kNow + 120);
        if (!listed_at && !ids.empty()) {
            EXPECT_EQ(ids, std::vector<std::string>{"standup"});
            listed_at = passes;
            in_part = source->listed_in_part();
        }
        if (listed_at && !source->has_more()) break;
        // The store may still be loading the calendar or sending the listing.
        if (!source->has_more()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(listed_at);
    EXPECT_TRUE(in_part);
    // Read in the store's order, it would wait for most of the calendar before it.
    EXPECT_LT(*listed_at * 3, passes);
    RecordProperty("passes_to_standup", *listed_at + 1);
    RecordProperty("passes_to_read", passes + 1);
    std::vector<std::string> prompted;
    for (const auto& payload : scheduled_after_passes(source, dir.path(), 2))
        prompted.push_back(payload["id"].get<std::string>());
    EXPECT_EQ(prompted, std::vector<std::string>{"standup@1772632860"});
    const auto spent = source->spent_ms();
    RecordProperty("costliest_pass_cpu_ms", std::to_string(source->costliest_ms()));
    for (std::size_t pass = 0; pass < spent.size(); ++pass)
        EXPECT_LE(spent[pass], testing::kCalendarPassBudgetMs) << "pass " << pass + 1;
}

// A calendar the store takes minutes to open: ten daily series each counted to 100,000,000
// occurrences, which the store walks to their end when it loads the calendar. Once open, each
// has an occurrence due at 14:02.
void seed_slow_calendar(const std::filesystem::path& dir) {
    const auto sources = dir / "config" / "evolution" / "sources";
    const auto folder = dir / "data" / "evolution" / "calendar" / "slow";
    std::filesystem::create_directories(sources);
    std::filesystem::create_directories(folder);
    std::ofstream(sources / "slow.source") << "[Data Source]\nDisplayName=Slow\nEnabled=true\nParent=local-stub\n\n"
                                              "[Calendar]\nBackendName=local\n";
    std::ofstream ics(folder / "calendar.ics");
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
    for (int i = 0; i < 10; ++i) {
        ics << vevent("UID:counted-" + std::to_string(i) +
                      "\r\nSUMMARY:Counted\r\nDTSTART:20200101T140200Z\r\n"
                      "DTEND:20200101T143000Z\r\nRRULE:FREQ=DAILY;COUNT=100000000\r\n");
    }
    ics << "END:VCALENDAR\r\n";
}

TEST(DesktopCalendar, ACalendarTheStoreIsSlowToOpenDoesNotHoldBackTheOthers) {
    auto& store = testing::CalendarStoreSession::shared(true, seed_slow_calendar);
    ASSERT_EQ(store.error(), "");
    std::string error;
    ECalClient* work = store.add_local_calendar("Work", true, error);
    ASSERT_TRUE(work) << error;
    ASSERT_EQ(store.add_event(work, vevent("UID:good\r\nSUMMARY:Good\r\nDTSTART:20260304T140100Z\r\n"
                                           "DTEND:20260304T143000Z\r\nURL:https://zoom.us/j/42\r\n")),
              "");

    testing::TempDir dir;
    auto source = platform::make_desktop_calendar_source(dir.path() / "no-files");
    const auto prompted = scheduled_after_passes(source, dir.path(), 1);
    ASSERT_EQ(prompted.size(), 1u);
    EXPECT_EQ(to_compact_json(prompted[0]),
              R"({"id":"good@1772632860","title":"Good","starts_in_secs":60,"ends_in_secs":1800,)"
              R"("join_url":"https://zoom.us/j/42","location":null})");
    // The store is still opening the slow calendar (its series would be listed); later passes do
    // not wait for it again.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(ids_between(*source, kNow - 60, kNow + 120), std::vector<std::string>{"good"});
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
    g_object_unref(work);
}

// Invitations the user answered, with a link each: declined by them (their address written
// otherwise than their identity has it), and accepted by them but declined by someone else.
const std::string kInvitations[] = {
    vevent("UID:declined\r\nSUMMARY:Declined\r\nDTSTART:20260304T140100Z\r\nDTEND:20260304T143000Z\r\n"
           "URL:https://zoom.us/j/1\r\nORGANIZER:mailto:boss@example.com\r\n"
           "ATTENDEE;PARTSTAT=ACCEPTED:mailto:boss@example.com\r\n"
           "ATTENDEE;CN=Me;PARTSTAT=DECLINED:MAILTO:Me@Example.com\r\n"),
    vevent("UID:accepted\r\nSUMMARY:Accepted\r\nDTSTART:20260304T140100Z\r\nDTEND:20260304T143000Z\r\n"
           "URL:https://zoom.us/j/2\r\nORGANIZER:mailto:boss@example.com\r\n"
           "ATTENDEE;PARTSTAT=DECLINED:mailto:other@example.com\r\n"
           "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n"),
};

std::vector<std::string> meeting_ids(const platform::CalendarSource& source) {
    std::vector<std::string> ids;
    for (const auto& meeting : calendar::upcoming_meetings(source, 120, kNow)) ids.push_back(meeting.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(DesktopCalendar, MeetingsTheUserDeclinedAreNotPromptedFromTheStoreOrTheFiles) {
    auto& store = testing::CalendarStoreSession::shared();
    ASSERT_EQ(store.error(), "");
    std::string error;
    ECalClient* work = store.add_local_calendar("Invitations", true, error);
    ASSERT_TRUE(work) << error;
    for (const auto& invitation : kInvitations) EXPECT_EQ(store.add_event(work, invitation), "");
    testing::TempDir dir;
    auto source = platform::make_desktop_calendar_source(dir.path() / "no-files");
    // Without a mail identity nobody is the user: both are meetings.
    EXPECT_EQ(meeting_ids(*source), (std::vector<std::string>{"accepted@1772632860", "declined@1772632860"}));

    // The user's mail identity, as the mail application sets it up in the store.
    GError* failure = nullptr;
    ESource* identity = e_source_new(nullptr, nullptr, &failure);
    ASSERT_TRUE(identity);
    e_source_set_display_name(identity, "Me");
    e_source_mail_identity_set_address(
        static_cast<ESourceMailIdentity*>(e_source_get_extension(identity, E_SOURCE_EXTENSION_MAIL_IDENTITY)),
        "me@example.com");
    ASSERT_TRUE(e_source_registry_commit_source_sync(store.registry(), identity, nullptr, &failure))
        << (failure ? failure->message : "");
    g_object_unref(identity);
    EXPECT_TRUE(testing::poll_until(
        [&] { return meeting_ids(*source) == std::vector<std::string>{"accepted@1772632860"}; }, 10s));

    // The same in the calendar files, the identity in the store's sources folder.
    const auto files = dir.path() / "files";
    const auto sources = dir.path() / "sources";
    std::filesystem::create_directories(files / "work");
    std::filesystem::create_directories(sources);
    std::ofstream ics(files / "work" / "calendar.ics");
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
        << kInvitations[0] << kInvitations[1] << "END:VCALENDAR\r\n";
    ics.close();
    auto file_source = platform::make_ical_calendar_source(files, sources);
    EXPECT_EQ(meeting_ids(*file_source), (std::vector<std::string>{"accepted@1772632860", "declined@1772632860"}));
    std::ofstream(sources / "me.source")
        << "[Data Source]\nDisplayName=Me\n\n[Mail Identity]\nAddress=me@example.com\n";
    EXPECT_EQ(meeting_ids(*file_source), std::vector<std::string>{"accepted@1772632860"});
    g_object_unref(work);
}

}  // namespace
}  // namespace quorla::detection

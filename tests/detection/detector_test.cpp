// The detector's two loops over scripted windows, sound and calendars, on a clock the test moves.
#include "detection/meeting_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "data/repository.h"
#include "platform/linux/ical_calendar_source.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_detection_sources.h"
#include "platform/fakes/recording_event_sink.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/timed_calendar.h"

namespace quorla::detection {
namespace {

using namespace std::chrono_literals;
using platform::CalendarEvent;

class Detector : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = data::Repository::open(dir.path() / "velmo_quint.db");
        ASSERT_TRUE(opened) << opened.error();
        repository = std::move(*opened);
        detector = MeetingDetector::create({windows, audio, calendar, clock});
    }
    void TearDown() override {
        detector->stop();
        detector->join();
    }

    void settings(bool detect, bool use_calendar) {
        auto s = repository->get_settings().value();
        s.detect_meetings = detect;
        s.use_calendar = use_calendar;
        ASSERT_TRUE(repository->update_settings(s));
    }
    void start() {
        detector->start({.repository = repository,
                         .events = events,
                         .wall_now = [this] { return wall.load(); },
                         .scan_period = 2ms,
                         .calendar_period = 2ms});
    }
    // Lets the loops make a few passes at the current time.
    void passes() {
        const auto window = detector->window_passes();
        const auto calendar_before = detector->calendar_passes();
        ASSERT_TRUE(testing::poll_until(
            [&] {
                return detector->window_passes() >= window + 2 && detector->calendar_passes() >= calendar_before + 2;
            },
            10s, [&] { return pass_counts(); }));
    }
    std::string pass_counts() const {
        return std::to_string(detector->window_passes()) + " window passes, " +
               std::to_string(detector->calendar_passes()) + " calendar passes";
    }
    std::vector<Json> payloads(const char* name) { return events->payloads(name); }

    testing::TempDir dir;
    std::shared_ptr<data::Repository> repository;
    std::shared_ptr<platform::FakeWindowLister> windows = std::make_shared<platform::FakeWindowLister>();
    std::shared_ptr<platform::FakeAppAudioProbe> audio = std::make_shared<platform::FakeAppAudioProbe>();
    std::shared_ptr<platform::FakeCalendarSource> calendar = std::make_shared<platform::FakeCalendarSource>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
    std::atomic<double> wall{1'800'000'000.0};
    std::shared_ptr<MeetingDetector> detector;
};

TEST_F(Detector, AnnouncesOnceAndEndsAfterFifteenSecondsOfAbsence) {
    windows->set({{"zoom.us", "Zoom Meeting"}});
    start();
    passes();
    EXPECT_EQ(payloads("meeting-detected"), std::vector<Json>{Json::parse(R"({"appName":"Zoom"})")});
    EXPECT_EQ(detector->current_meetings(), std::vector<std::string>{"Zoom"});

    windows->set({});
    passes();  // missing from here on
    clock->advance(14s);
    passes();
    EXPECT_TRUE(payloads("meeting-ended").empty());
    EXPECT_EQ(detector->current_meetings(), std::vector<std::string>{"Zoom"});  // in its grace period
    clock->advance(1s);
    passes();
    EXPECT_EQ(payloads("meeting-ended"), std::vector<Json>{Json::parse(R"({"appName":"Zoom"})")});
    EXPECT_EQ(payloads("meeting-detected").size(), 1u);
    EXPECT_TRUE(detector->current_meetings().empty());
}

TEST_F(Detector, DismissedApplicationsAreNotAnnouncedButStillEnd) {
    detector->dismiss_for("Zoom");
    windows->set({{"zoom.us", "Zoom Meeting"}});
    start();
    passes();
    EXPECT_TRUE(payloads("meeting-detected").empty());
    EXPECT_TRUE(detector->current_meetings().empty());
    clock->advance(1800s);  // the dismissal runs out while it is still present: no announcement
    passes();
    EXPECT_TRUE(payloads("meeting-detected").empty());
    EXPECT_EQ(detector->current_meetings(), std::vector<std::string>{"Zoom"});
    windows->set({});
    passes();
    clock->advance(15s);
    passes();
    EXPECT_EQ(payloads("meeting-ended").size(), 1u);
}

TEST_F(Detector, DetectionOffEmptiesEverythingSilentlyAndOnAnnouncesAgain) {
    windows->set({{"Webex", "Team meeting"}});
    start();
    passes();
    ASSERT_EQ(payloads("meeting-detected").size(), 1u);
    settings(false, false);
    passes();
    EXPECT_TRUE(payloads("meeting-ended").empty());
    clock->advance(60s);
    passes();
    EXPECT_TRUE(payloads("meeting-ended").empty());
    settings(true, false);
    passes();
    EXPECT_EQ(payloads("meeting-detected").size(), 2u);
}

CalendarEvent event(std::string id, double start, double end, std::optional<std::string> notes) {
    return CalendarEvent{std::move(id), "Standup", start, end, false, std::nullopt, "Room 4", std::move(notes)};
}

TEST_F(Detector, CalendarWindowAndAnnouncedOnce) {
    settings(true, true);
    const double now = wall.load();
    const std::string link = "https://meet.google.com/abc";
    calendar->set_events({
        event("too-early", now - 1801, now + 600, link),
        event("early", now - 1800, now + 600, link),
        event("soon", now + 90, now + 900, link),
        event("not-yet", now + 91, now + 900, link),
        event("no-link", now, now + 900, "Room 4"),
        event("ended", now - 600, now + 0.5, link),
    });
    start();
    passes();
    // One per pass, the next to start first.
    const auto scheduled = payloads("meeting-scheduled");
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[0]["id"], "soon@1800000090");
    EXPECT_EQ(to_compact_json(scheduled[1]),
              R"({"id":"early@1799998200","title":"Standup","starts_in_secs":-1800,"ends_in_secs":600,)"
              R"("join_url":"https://meet.google.com/abc","location":"Room 4"})");

    // A moved event is a new one; a dismissed one waits its 30 minutes.
    detector->dismiss_for("calendar:late@1800000030");
    calendar->set_events({event("soon", now + 60, now + 900, link), event("late", now + 30, now + 900, link)});
    passes();
    const auto after = payloads("meeting-scheduled");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2]["id"], "soon@1800000060");
}

CalendarEvent occurrence(const std::string& series, double start, double end) {
    auto e = event(series, start, end, "https://zoom.us/j/" + series);
    e.series = series;
    return e;
}

std::vector<std::string> scheduled_ids(const std::vector<Json>& payloads) {
    std::vector<std::string> ids;
    for (const auto& payload : payloads) ids.push_back(payload["id"].get<std::string>());
    return ids;
}

// 300 series repeating every second or every minute, each with occurrences around `now`.
std::vector<CalendarEvent> fast_series(double now) {
    std::vector<CalendarEvent> due;
    for (int i = 0; i < 300; ++i) {
        const std::string name = (i % 2 ? "minutely-" : "secondly-") + std::to_string(i);
        const double step = i % 2 ? 60 : 1;
        const double first = std::floor(now / step) * step;
        for (int k = -3; k <= 3; ++k) due.push_back(occurrence(name, first + k * step, first + k * step + 300));
    }
    return due;
}

TEST_F(Detector, HundredsOfFastSeriesDoNotFloodOverFortyMinutesBesideTheGoodMeeting) {
    settings(true, true);
    const double began = wall.load();
    auto good = event("good", began + 60, began + 1800, "https://meet.google.com/good");
    start();
    // 80 passes 30 s apart, the calendars read anew at each.
    for (int pass = 0; pass < 80; ++pass) {
        auto due = fast_series(wall.load());
        if (good.end > wall.load()) due.push_back(good);
        calendar->set_events(due);
        passes();
        wall = wall.load() + 30;
        clock->advance(30s);
    }
    const auto ids = scheduled_ids(payloads("meeting-scheduled"));
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids[0], "good@1800000060");
    std::map<std::string, int> per_series;
    for (const auto& id : ids) ++per_series[id.substr(0, id.find('@'))];
    for (const auto& [series, prompts] : per_series) EXPECT_EQ(prompts, 1) << series;
    // Once the good meeting's span is over, the fast series share one prompt per 1,890 s: at
    // most two in the 40 minutes.
    EXPECT_LE(ids.size(), 3u) << ::testing::PrintToString(ids);
}

TEST_F(Detector, ASeriesIsQuietWhileItRepeatsAndItsDismissalHoldsForEveryOccurrence) {
    settings(true, true);
    const double now = wall.load();
    calendar->set_events({occurrence("standup", now + 30, now + 900)});
    start();
    passes();
    ASSERT_EQ(scheduled_ids(payloads("meeting-scheduled")), std::vector<std::string>{"standup@1800000030"});
    // Another occurrence while one was due: no second prompt.
    calendar->set_events({occurrence("standup", now + 60, now + 900)});
    passes();
    EXPECT_EQ(payloads("meeting-scheduled").size(), 1u);
    // Due at every pass, however long: still one meeting.
    for (int pass = 0; pass < 70; ++pass) {
        clock->advance(30s);
        passes();
    }
    EXPECT_EQ(payloads("meeting-scheduled").size(), 1u);

    // None due for 1,890 s, the next day: the next occurrence is a meeting of its own (the same
    // day, a series once prompted stays quiet).
    const double tomorrow = now + 86400;
    wall = tomorrow;
    calendar->set_events({});
    passes();
    clock->advance(1889s);
    calendar->set_events({occurrence("standup", tomorrow + 70, tomorrow + 900)});
    passes();
    EXPECT_EQ(payloads("meeting-scheduled").size(), 1u);
    calendar->set_events({});
    passes();
    clock->advance(1890s);
    calendar->set_events({occurrence("standup", tomorrow + 80, tomorrow + 900)});
    passes();
    ASSERT_EQ(scheduled_ids(payloads("meeting-scheduled")),
              (std::vector<std::string>{"standup@1800000030", "standup@1800086480"}));

    // Dismissed after it was over: other occurrences stay quiet for the dismissal's 30 minutes,
    // on the day after as well.
    const double after = tomorrow + 86400;
    calendar->set_events({});
    passes();
    clock->advance(1500s);
    detector->dismiss_for("calendar:standup@1800086480");
    clock->advance(1000s);
    wall = after;
    calendar->set_events({occurrence("standup", after + 85, after + 900)});
    passes();
    EXPECT_EQ(payloads("meeting-scheduled").size(), 2u);
    clock->advance(800s);
    passes();
    EXPECT_EQ(scheduled_ids(payloads("meeting-scheduled")).back(), "standup@1800172885");
}

// An occurrence of `series` as its rule gives it at `recurrence`, held at `start`.
CalendarEvent moved_occurrence(const std::string& series, double recurrence, double start) {
    auto e = occurrence(series, start, start + 900);
    e.recurrence = recurrence;
    return e;
}

TEST_F(Detector, AnOccurrenceMovedAfterItsPromptIsPromptedAgainAtItsNewStartOnce) {
    settings(true, true);
    const double now = wall.load();
    // Today's occurrence of a daily series, prompted.
    calendar->set_events({moved_occurrence("daily", now + 30, now + 30)});
    start();
    passes();
    ASSERT_EQ(scheduled_ids(payloads("meeting-scheduled")), std::vector<std::string>{"daily@1800000030"});
    // Moved 5 minutes later, then 20 minutes later than it was: quiet until 90 s before each new
    // start, then prompted once.
    std::vector<std::string> expected{"daily@1800000030"};
    for (const double later : {300.0, 1200.0}) {
        const double start_at = now + 30 + later;
        calendar->set_events({moved_occurrence("daily", now + 30, start_at)});
        wall = start_at - 100;
        clock->advance(30s);
        passes();
        EXPECT_EQ(scheduled_ids(payloads("meeting-scheduled")), expected) << later;
        wall = start_at - 80;
        clock->advance(30s);
        passes();
        expected.push_back("daily@" + std::to_string(static_cast<long long>(start_at)));
        for (int pass = 0; pass < 4; ++pass) {
            wall = wall.load() + 30;
            clock->advance(30s);
            passes();
        }
        EXPECT_EQ(scheduled_ids(payloads("meeting-scheduled")), expected) << later;
        ASSERT_TRUE(detector->scheduled_prompt());
        EXPECT_EQ(detector->scheduled_prompt()->meeting.id, expected.back());
    }
}

// The start of the local day `wall` falls in.
double local_midnight(double wall) {
    const auto t = static_cast<std::time_t>(wall);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

TEST_F(Detector, ASeriesPromptedIsNotPromptedAgainThatDay) {
    settings(true, true);
    // From 08:00 of a local day, 30 minute steps to 20:00, then the next day's 08:00: a series
    // every 2 hours (its prompts' spans far apart), and 20 series repeating every minute, each
    // with a link, beside no other meeting.
    const double day = local_midnight(wall.load()) + 8 * 3600;
    auto due_at = [](double t) {
        std::vector<CalendarEvent> due;
        const double two_hourly = std::floor(t / 7200) * 7200;
        for (const double s : {two_hourly, two_hourly + 7200}) due.push_back(moved_occurrence("two-hourly", s, s));
        for (int i = 0; i < 20; ++i) {
            const double first = std::floor(t / 60) * 60;
            for (int k = -3; k <= 3; ++k)
                due.push_back(occurrence("minutely-" + std::to_string(i), first + k * 60, first + k * 60 + 300));
        }
        return due;
    };
    wall = day;
    calendar->set_events(due_at(wall.load()));
    start();
    for (int step = 0; step <= 24; ++step) {
        wall = day + step * 1800;
        calendar->set_events(due_at(wall.load()));
        passes();
        clock->advance(1800s);
    }
    auto ids = scheduled_ids(payloads("meeting-scheduled"));
    std::map<std::string, int> per_series;
    for (const auto& id : ids) ++per_series[id.substr(0, id.find('@'))];
    EXPECT_EQ(per_series["two-hourly"], 1) << ::testing::PrintToString(ids);
    EXPECT_EQ(ids.size(), 2u) << ::testing::PrintToString(ids);

    // The next day each is prompted again, once.
    clock->advance(12h);
    for (int step = 0; step <= 4; ++step) {
        wall = local_midnight(day + 86400) + 8 * 3600 + step * 1800;
        calendar->set_events(due_at(wall.load()));
        passes();
        clock->advance(1800s);
    }
    ids = scheduled_ids(payloads("meeting-scheduled"));
    EXPECT_EQ(ids.size(), 4u) << ::testing::PrintToString(ids);
}

// A calendar that takes its time: each reading moves the time of day on by `delay`.
class SlowCalendar final : public platform::CalendarSource {
public:
    SlowCalendar(std::atomic<double>& wall, double delay, std::vector<CalendarEvent> events)
        : m_wall(wall), m_delay(delay), m_events(std::move(events)) {}
    platform::CalendarAccess access() const override { return platform::CalendarAccess::Authorized; }
    bool request_access() override { return true; }
    std::vector<CalendarEvent> events_between(double, double) const override {
        m_wall = m_wall.load() + m_delay;
        return m_events;
    }

private:
    std::atomic<double>& m_wall;
    double m_delay;
    std::vector<CalendarEvent> m_events;
};

TEST_F(Detector, APromptTellsItsTimesAsTheyAreWhenSentAndIsKeptForAPageThatStartsLater) {
    settings(true, true);
    const double now = wall.load();
    auto slow = std::make_shared<SlowCalendar>(
        wall, 50, std::vector{event("review", now + 80, now + 3000, "https://zoom.us/j/9")});
    detector = MeetingDetector::create({windows, audio, slow, clock});
    EXPECT_FALSE(detector->scheduled_prompt());
    detector->start({.repository = repository,
                     .events = events,
                     .wall_now = [this] { return wall.load(); },
                     .scan_period = 1h,
                     .calendar_period = 1h});
    ASSERT_TRUE(
        testing::poll_until([&] { return detector->calendar_passes() >= 1; }, 10s, [&] { return pass_counts(); }));
    // Read at now + 50 s: 30 s to go when it was sent, not the 80 s of the moment it was asked.
    const auto scheduled = payloads("meeting-scheduled");
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(to_compact_json(scheduled[0]),
              R"({"id":"review@1800000080","title":"Standup","starts_in_secs":30,"ends_in_secs":2950,)"
              R"("join_url":"https://zoom.us/j/9","location":"Room 4"})");

    // A page that starts listening afterwards asks for it, told as it is then.
    wall = now + 70;
    auto prompt = detector->scheduled_prompt();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->meeting.id, "review@1800000080");
    EXPECT_EQ(prompt->meeting.starts_in_secs, 10);
    EXPECT_EQ(prompt->meeting.ends_in_secs, 2930);
    // Until 30 minutes after its start, or its end, or its dismissal.
    wall = now + 80 + 1800;
    EXPECT_TRUE(detector->scheduled_prompt());
    wall = now + 80 + 1801;
    EXPECT_FALSE(detector->scheduled_prompt());
    wall = now + 70;
    detector->dismiss_for("calendar:review@1800000080");
    EXPECT_FALSE(detector->scheduled_prompt());
}

// Calendars read a part in each reading: more is left for the next `left` readings.
class CalendarReadInParts final : public platform::CalendarSource {
public:
    explicit CalendarReadInParts(int left) : m_left(left) {}
    platform::CalendarAccess access() const override { return platform::CalendarAccess::Authorized; }
    bool request_access() override { return true; }
    std::vector<CalendarEvent> events_between(double, double) const override {
        if (m_left > 0) --m_left;
        return {};
    }
    bool has_more() const override { return m_left > 0; }

private:
    mutable std::atomic<int> m_left;
};

TEST_F(Detector, CalendarsReadInPartsAreReadOnSoonThenEveryPeriod) {
    settings(true, true);
    detector = MeetingDetector::create({windows, audio, std::make_shared<CalendarReadInParts>(3), clock});
    detector->start({.repository = repository,
                     .events = events,
                     .wall_now = [this] { return wall.load(); },
                     .scan_period = 1h,
                     .calendar_period = 1h});
    // The passes that leave more come a second or so apart, however long the period; after the
    // last part, none for the period.
    ASSERT_TRUE(
        testing::poll_until([&] { return detector->calendar_passes() >= 3; }, 20s, [&] { return pass_counts(); }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(detector->calendar_passes(), 3u);
}

// 100,000 daily series in one calendar file, its standup among them in the middle: the file is
// read over many passes, each within its budget, and the standup is prompted at the pass its lead
// time begins.
TEST_F(Detector, ALargeCalendarsMeetingIsPromptedOnTimeWhileItsSeriesAreFirstRead) {
    settings(true, true);
    const double began = wall.load();  // 08:00 UTC
    const double standup = began + 300;
    std::filesystem::create_directories(dir.path() / "calendars" / "work");
    {
        std::ofstream ics(dir.path() / "calendars" / "work" / "calendar.ics", std::ios::binary);
        ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
        for (int i = 0; i < 100'000; ++i) {
            if (i == 50'000) {
                ics << "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\nDTSTART:20260304T080500Z\r\n"
                       "DURATION:PT15M\r\nRRULE:FREQ=DAILY\r\nURL:https://zoom.us/j/42\r\nEND:VEVENT\r\n";
            }
            // Every minute of 09:00 to 18:59, begun over 2025, some ended, some not begun yet.
            char start[20];
            std::snprintf(start, sizeof start, "%04d%02d%02dT%02d%02d00Z", i % 7 == 0 ? 2028 : 2025, 1 + i % 12,
                          1 + i % 28, 9 + (i / 60) % 10, i % 60);
            ics << "BEGIN:VEVENT\r\nUID:d" << i << "\r\nDTSTART:" << start << "\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY"
                << (i % 5 == 0 ? ";UNTIL=20250601T000000Z" : "") << "\r\nURL:https://zoom.us/j/" << i
                << "\r\nEND:VEVENT\r\n";
        }
        ics << "END:VCALENDAR\r\n";
    }
    auto source =
        std::make_shared<testing::TimedCalendar>(platform::make_ical_calendar_source(dir.path() / "calendars"));
    detector = MeetingDetector::create({windows, audio, source, clock});
    start();
    std::optional<double> prompted_at;
    bool read_in_part = false;
    for (double at = began; at <= standup && !prompted_at; at += 10) {
        wall = at;
        passes();
        read_in_part = read_in_part || source->has_more();
        for (const auto& id : scheduled_ids(payloads("meeting-scheduled"))) {
            if (id == "standup@1800000300") prompted_at = at;
        }
    }
    EXPECT_TRUE(read_in_part);
    ASSERT_TRUE(prompted_at) << ::testing::PrintToString(scheduled_ids(payloads("meeting-scheduled")));
    // 90 s before it starts, to the pass.
    EXPECT_EQ(*prompted_at, standup - 90);
    EXPECT_EQ(scheduled_ids(payloads("meeting-scheduled")), std::vector<std::string>{"standup@1800000300"});
    // Passes that list the calendar only in part still hold its prompt for a page.
    passes();
    ASSERT_TRUE(detector->scheduled_prompt());
    EXPECT_EQ(detector->scheduled_prompt()->meeting.id, "standup@1800000300");
    // Until the file is read through.
    for (int more = 0; more < 1000 && source->has_more(); ++more) passes();
    EXPECT_FALSE(source->has_more());
    const auto spent = source->spent_ms();
    RecordProperty("passes", static_cast<int>(spent.size()));
    RecordProperty("costliest_pass_cpu_ms", std::to_string(source->costliest_ms()));
    for (std::size_t pass = 0; pass < spent.size(); ++pass)
        EXPECT_LE(spent[pass], testing::kCalendarPassBudgetMs) << "pass " << pass + 1;
}

TEST_F(Detector, CalendarNeedsItsSettingAndAccessButNotDetection) {
    const double now = wall.load();
    calendar->set_events({event("a", now + 10, now + 900, "https://zoom.us/j/1")});
    settings(false, false);
    start();
    passes();
    EXPECT_TRUE(payloads("meeting-scheduled").empty());
    calendar->set_access(platform::CalendarAccess::Denied);
    settings(false, true);
    passes();
    EXPECT_TRUE(payloads("meeting-scheduled").empty());
    calendar->set_access(platform::CalendarAccess::Authorized);
    passes();
    EXPECT_EQ(payloads("meeting-scheduled").size(), 1u);
}

TEST_F(Detector, StartingTwiceRunsOneLoopOfEachAndStoppingEndsThemAtOnce) {
    detector->start(
        {.repository = repository, .events = events, .wall_now = {}, .scan_period = 1h, .calendar_period = 1h});
    start();  // ignored: still the hour-long waits
    EXPECT_TRUE(detector->started());
    ASSERT_TRUE(testing::poll_until([&] { return detector->window_passes() >= 1 && detector->calendar_passes() >= 1; },
                                    10s, [&] { return pass_counts(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(detector->window_passes(), 1u);  // one loop of each, now in its hour-long wait
    EXPECT_EQ(detector->calendar_passes(), 1u);
    detector->stop();
    detector->join();
    EXPECT_FALSE(detector->running());
}

}  // namespace
}  // namespace quorla::detection

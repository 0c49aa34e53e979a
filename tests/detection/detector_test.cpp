// The detector's two loops over scripted windows, sound and calendars, on a clock the test moves.
#include "detection/meeting_detector.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "data/repository.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_detection_sources.h"
#include "platform/fakes/recording_event_sink.h"
#include "support/poll.h"
#include "support/temp_dir.h"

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
        detector->start({.repository = repository, .events = events, .wall_now = [this] { return wall.load(); },
                         .scan_period = 2ms, .calendar_period = 2ms});
    }
    // Lets the loops make a few passes at the current time.
    void passes() {
        const auto window = detector->window_passes();
        const auto calendar_before = detector->calendar_passes();
        ASSERT_TRUE(testing::poll_until(
            [&] { return detector->window_passes() >= window + 2 && detector->calendar_passes() >= calendar_before + 2; },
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

TEST_F(Detector, HundredsOfFastSeriesDoNotFloodAndTheGoodMeetingIsTheOnePrompt) {
    settings(true, true);
    const double now = wall.load();
    std::vector<CalendarEvent> due;
    // 300 series repeating every few seconds or minutes: several occurrences each around now.
    for (int i = 0; i < 300; ++i) {
        const std::string name = (i % 2 ? "minutely-" : "secondly-") + std::to_string(i);
        const double step = i % 2 ? 60 : 1;
        for (int k = -3; k <= 3; ++k) due.push_back(occurrence(name, now + k * step, now + k * step + 300));
    }
    due.push_back(event("good", now + 60, now + 1800, "https://meet.google.com/good"));
    calendar->set_events(due);
    start();
    for (int round = 0; round < 3; ++round) passes();
    EXPECT_EQ(scheduled_ids(payloads("meeting-scheduled")), std::vector<std::string>{"good@1800000060"});

    // Once nothing else is due, the fast series are announced one per pass, each once.
    due.pop_back();
    calendar->set_events(due);
    const auto before = detector->calendar_passes();
    passes();
    const auto ids = scheduled_ids(payloads("meeting-scheduled"));
    ASSERT_GE(ids.size(), 2u);
    EXPECT_LE(ids.size() - 1, detector->calendar_passes() - before + 1);
    std::set<std::string> series;
    for (std::size_t i = 1; i < ids.size(); ++i) series.insert(ids[i].substr(0, ids[i].find('@')));
    EXPECT_EQ(series.size(), ids.size() - 1);
}

TEST_F(Detector, ASeriesIsPromptedOncePerLeadTimeAndItsDismissalHoldsForEveryOccurrence) {
    settings(true, true);
    const double now = wall.load();
    calendar->set_events({occurrence("standup", now + 30, now + 900)});
    start();
    passes();
    ASSERT_EQ(scheduled_ids(payloads("meeting-scheduled")), std::vector<std::string>{"standup@1800000030"});
    // The next occurrence inside the lead time of the one announced: no second prompt.
    calendar->set_events({occurrence("standup", now + 60, now + 900)});
    passes();
    EXPECT_EQ(payloads("meeting-scheduled").size(), 1u);

    // Dismissed 1,000 s after its prompt: other occurrences stay quiet for the 30 minutes.
    clock->advance(1000s);
    detector->dismiss_for("calendar:standup@1800000030");
    clock->advance(1000s);
    passes();
    EXPECT_EQ(payloads("meeting-scheduled").size(), 1u);
    clock->advance(800s);
    passes();
    EXPECT_EQ(scheduled_ids(payloads("meeting-scheduled")),
              (std::vector<std::string>{"standup@1800000030", "standup@1800000060"}));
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
    detector->start({.repository = repository, .events = events, .wall_now = {}, .scan_period = 1h,
                     .calendar_period = 1h});
    start();  // ignored: still the hour-long waits
    EXPECT_TRUE(detector->started());
    ASSERT_TRUE(testing::poll_until([&] { return detector->window_passes() >= 1 && detector->calendar_passes() >= 1; }, 10s,
                                    [&] { return pass_counts(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(detector->window_passes(), 1u);  // one loop of each, now in its hour-long wait
    EXPECT_EQ(detector->calendar_passes(), 1u);
    detector->stop();
    detector->join();
    EXPECT_FALSE(detector->running());
}

}  // namespace
}  // namespace quorla::detection

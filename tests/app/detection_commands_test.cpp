// The detection and calendar commands through the real dispatcher.
#include <gtest/gtest.h>

#include "app/store_commands_fixture.h"
#include "detection/meeting_detector.h"
#include "platform/fakes/fake_detection_sources.h"
#include "support/poll.h"

namespace quorla::testing {
namespace {

// The detector is given the same fakes that the fixture holds, so a test can change what they
// answer after the detector is made. Their in-class initializers run before the constructor's
// body, which is why it can use them although they are declared below it.
class DetectionCommands : public StoreCommands {
protected:
    DetectionCommands() {
        windows->set({{"zoom.us", "Zoom Meeting"}});
        state().detector = detection::MeetingDetector::create({windows, audio, calendar, nullptr});
    }
    // The calendar source is set for the whole process, not for one fixture; clearing it here
    // keeps one test's fake from answering in the next.
    ~DetectionCommands() override { detection::use_calendar_source(nullptr); }

    std::shared_ptr<platform::FakeWindowLister> windows = std::make_shared<platform::FakeWindowLister>();
    std::shared_ptr<platform::FakeAppAudioProbe> audio = std::make_shared<platform::FakeAppAudioProbe>();
    std::shared_ptr<platform::FakeCalendarSource> calendar = std::make_shared<platform::FakeCalendarSource>();
};

// The window of zoom.us is reported as Zoom, and a dismissal must match that reported name
// exactly. Dismissing an unknown name or event answers null, not an error; an argument of the
// wrong type is refused.
TEST_F(DetectionCommands, ActiveMeetingsAndDismissals) {
    EXPECT_EQ(ok("get_active_meetings"), Json::parse(R"(["Zoom"])"));
    EXPECT_EQ(ok("dismiss_meeting_prompt", {{"appName", "zoom"}}), nullptr);  // other case: dismisses nothing
    EXPECT_EQ(ok("get_active_meetings"), Json::parse(R"(["Zoom"])"));
    EXPECT_EQ(ok("dismiss_meeting_prompt", {{"appName", "Zoom"}}), nullptr);
    EXPECT_EQ(ok("get_active_meetings"), Json::array());
    EXPECT_EQ(ok("dismiss_scheduled_meeting", {{"eventId", "never-announced@1"}}), nullptr);
    EXPECT_NE(refused("dismiss_meeting_prompt", {{"appName", 3}}), "");
}

TEST_F(DetectionCommands, TheCalendarMeetingPromptedLastIsAnsweredWhileTheCalendarIsOn) {
    EXPECT_EQ(ok("get_scheduled_meeting"), nullptr);
    auto settings = store().get_settings().value();
    settings.use_calendar = true;
    ASSERT_TRUE(store().update_settings(settings));
    const double now = 1'800'000'000;
    calendar->set_events({{"planning", "Planning", now + 60, now + 1800, false, "https://zoom.us/j/7"}});
    auto& detector = *state().detector;
    // The clock stands still at now + 20, which makes the answer exact: the event begins at now +
    // 60, so in 40 seconds, and ends at now + 1800, so in 1780. Periods of an hour keep further
    // passes out of the test.
    detector.start({.repository = state().repository,
                    .events = nullptr,
                    .wall_now = [now] { return now + 20; },
                    .scan_period = std::chrono::hours(1),
                    .calendar_period = std::chrono::hours(1)});
    // The event becomes known through a calendar pass, so the question is put only after one has
    // been counted.
    ASSERT_TRUE(poll_until([&] { return detector.calendar_passes() >= 1; }, std::chrono::seconds(10)));
    // The id joins the event's own id, an @ and its start in Unix seconds: 1800000000 + 60.
    EXPECT_EQ(to_compact_json(ok("get_scheduled_meeting")),
              R"({"id":"planning@1800000060","title":"Planning","starts_in_secs":40,"ends_in_secs":1780,)"
              R"("join_url":"https://zoom.us/j/7","location":null,"shown":false})");
    // A page drew it: a reloaded page is told so, and a recording started then answers it.
    EXPECT_EQ(ok("note_scheduled_meeting_shown", {{"eventId", "planning@1800000060"}}), nullptr);
    EXPECT_EQ(ok("get_scheduled_meeting")["shown"], true);
    detector.recording_started();
    EXPECT_EQ(ok("get_scheduled_meeting"), nullptr);
    settings.use_calendar = false;
    ASSERT_TRUE(store().update_settings(settings));
    EXPECT_EQ(ok("get_scheduled_meeting"), nullptr);
    detector.stop();
    detector.join();
}

TEST_F(DetectionCommands, DetectionOffAnswersNoMeetingsAndAStoreFailureItsText) {
    auto settings = store().get_settings().value();
    settings.detect_meetings = false;
    ASSERT_TRUE(store().update_settings(settings));
    EXPECT_EQ(ok("get_active_meetings"), Json::array());
    // A settings read that fails answers the store's text, not an empty list.
    raw_sql("ALTER TABLE user_settings RENAME TO settings_gone");
    EXPECT_NE(refused("get_active_meetings"), "");
}

TEST_F(DetectionCommands, CalendarStatusAndRequestReachTheProcessCalendar) {
    // These commands are answered from the process-wide source, so the fake is installed there
    // too. It starts with access granted, as the first two answers show.
    detection::use_calendar_source(calendar);
    EXPECT_EQ(ok("get_calendar_auth_status"), "authorized");
    EXPECT_EQ(ok("request_calendar_access"), true);
    calendar->set_access(platform::CalendarAccess::Denied);
    EXPECT_EQ(ok("get_calendar_auth_status"), "denied");
    EXPECT_EQ(ok("request_calendar_access"), false);
    calendar->set_access(platform::CalendarAccess::WriteOnly);
    EXPECT_EQ(ok("get_calendar_auth_status"), "write_only");
}

}  // namespace
}  // namespace quorla::testing

// A calendar prompt held back (while something records) or asked for again (by a page that
// reloaded) is the meeting as the calendar has it by then: the detector over real calendar files,
// changed between the announcement and the asking.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "data/repository.h"
#include "detection/meeting_detector.h"
#include "detection/prompt_rules.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/recording_event_sink.h"
#include "platform/linux/ical_calendar_source.h"
#include "support/poll.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace quorla::detection {
namespace {

using namespace std::chrono_literals;

// A whole minute, so that the calendar's times are written exactly.
constexpr double kAnnounced = 1'800'000'000 - 1'800'000'000 % 60;
constexpr double kStart = kAnnounced + 60;  // the review's first occurrence
constexpr double kAsked = kAnnounced + 30;  // when the recording stops, or the page reloads

std::string stamp(double at) {
    const auto t = static_cast<std::time_t>(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// The daily review, starting at kStart, with `extra` lines in its VEVENT and `after` as further
// components (an instance moved out of the series, say).
std::string calendar_text(const std::string& extra = "", const std::string& after = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
           "BEGIN:VEVENT\r\nUID:review\r\nSUMMARY:Review\r\nDTSTART:" +
           stamp(kStart) + "\r\nDTEND:" + stamp(kStart + 1800) +
           "\r\nRRULE:FREQ=DAILY\r\nURL:https://zoom.us/j/42\r\n" + extra + "END:VEVENT\r\n" + after +
           "END:VCALENDAR\r\n";
}

// Today's occurrence taken out of the series and held at `start`, with `extra` lines.
std::string instance(double start, const std::string& extra = "") {
    return "BEGIN:VEVENT\r\nUID:review\r\nRECURRENCE-ID:" + stamp(kStart) +
           "\r\nSUMMARY:Review\r\nDTSTART:" + stamp(start) + "\r\nDTEND:" + stamp(start + 1800) +
           "\r\nURL:https://zoom.us/j/42\r\n" + extra + "END:VEVENT\r\n";
}

struct Folders {
    std::filesystem::path calendars;
    std::filesystem::path sources;
    std::filesystem::path work() const { return calendars / "work"; }
};

// Replaced as a calendar application saves it: a new file moved over the old one.
void write_calendar(const Folders& folders, const std::string& text) {
    std::filesystem::create_directories(folders.work());
    const auto temporary = folders.work() / "calendar.ics.new";
    std::ofstream(temporary) << text;
    std::filesystem::rename(temporary, folders.work() / "calendar.ics");
}

struct Change {
    const char* name;
    void (*apply)(const Folders&);
    // The meeting shown when asked, and its start relative to then; none when nothing is.
    std::optional<std::string> shown_id;
    std::int64_t starts_in_secs = 0;
};

const Change kChanges[] = {
    {"unchanged", [](const Folders&) {}, "review@" + std::to_string(static_cast<long long>(kStart)), 30},
    {"cancelled",
     [](const Folders& f) { write_calendar(f, calendar_text("", instance(kStart, "STATUS:CANCELLED\r\n"))); },
     std::nullopt},
    {"deleted", [](const Folders& f) { write_calendar(f, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"); },
     std::nullopt},
    {"exdate", [](const Folders& f) { write_calendar(f, calendar_text("EXDATE:" + stamp(kStart) + "\r\n")); },
     std::nullopt},
    {"moved later", [](const Folders& f) { write_calendar(f, calendar_text("", instance(kStart + 1200))); },
     std::nullopt},
    {"moved earlier", [](const Folders& f) { write_calendar(f, calendar_text("", instance(kStart - 300))); },
     "review@" + std::to_string(static_cast<long long>(kStart - 300)), -270},
    {"calendar removed", [](const Folders& f) { std::filesystem::remove_all(f.work()); }, std::nullopt},
    {"calendar switched off",
     [](const Folders& f) {
         std::filesystem::create_directories(f.sources);
         std::ofstream(f.sources / "work.source") << "[Data Source]\nDisplayName=Work\nEnabled=false\n";
     },
     std::nullopt},
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class HeldPromptFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = data::Repository::open(dir.path() / "velmo_quint.db");
        ASSERT_TRUE(opened) << opened.error();
        repository = std::move(*opened);
        auto settings = repository->get_settings().value();
        settings.use_calendar = true;
        ASSERT_TRUE(repository->update_settings(settings));
        write_calendar(folders, calendar_text());
        restart();
    }
    // A new detector (as a new run of the program) over the calendar files as they are.
    void restart() {
        events = std::make_shared<platform::RecordingEventSink>();
        detector = MeetingDetector::create(
            {nullptr, nullptr, platform::make_ical_calendar_source(folders.calendars, folders.sources), clock});
        detector->start({.repository = repository,
                         .events = events,
                         .wall_now = [this] { return wall.load(); },
                         .scan_period = 1h,
                         .calendar_period = 2ms});
    }
    void TearDown() override {
        detector->stop();
        detector->join();
    }
    // Lets the calendar loop make a few passes at the current time.
    void passes() {
        const auto before = detector->calendar_passes();
        ASSERT_TRUE(testing::poll_until([&] { return detector->calendar_passes() >= before + 2; }, 10s));
    }

    testing::ScopedTimeZone utc{"UTC0"};
    testing::TempDir dir;
    Folders folders{dir.path() / "calendars", dir.path() / "sources"};
    std::shared_ptr<data::Repository> repository;
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
    std::atomic<double> wall{kAnnounced};
    std::shared_ptr<MeetingDetector> detector;
};

class HeldPrompt : public HeldPromptFixture, public ::testing::WithParamInterface<Change> {};
using HeldPromptAnswers = HeldPromptFixture;

TEST_P(HeldPrompt, IsShownOnlyWhereTheCalendarStillHasItAtItsCurrentTime) {
    const Change& change = GetParam();
    // Two roads: the prompt held back while a recording ran (the page let the event pass), and
    // the prompt a page drew before it reloaded.
    for (const bool drawn : {false, true}) {
        SCOPED_TRACE(drawn ? "after a reload" : "at the end of a recording");
        passes();
        ASSERT_EQ(events->payloads("meeting-scheduled").size(), 1u);
        const std::string announced = events->payloads("meeting-scheduled")[0]["id"].get<std::string>();
        if (drawn) detector->scheduled_prompt_shown(announced);
        wall = kAsked;
        clock->advance(30s);
        change.apply(folders);
        passes();
        const auto prompt = detector->scheduled_prompt();
        if (!change.shown_id) {
            EXPECT_FALSE(prompt) << prompt->meeting.id;
        } else {
            ASSERT_TRUE(prompt);
            EXPECT_EQ(prompt->meeting.id, *change.shown_id);
            EXPECT_EQ(prompt->meeting.starts_in_secs, change.starts_in_secs);
            // Drawn before: shown again without raising the window. A meeting moved is a new
            // prompt, which raises it.
            EXPECT_EQ(prompt->shown, drawn && prompt->meeting.id == announced);
        }
        // The next road starts again from the calendar as it was at the announcement.
        write_calendar(folders, calendar_text());
        std::filesystem::remove_all(folders.sources);
        wall = kAnnounced;
        detector->stop();
        detector->join();
        restart();
    }
}

TEST_F(HeldPromptAnswers, ARecordingStartedWhileThePromptWasOnScreenAnswersIt) {
    passes();
    const auto prompt = detector->scheduled_prompt();
    ASSERT_TRUE(prompt);
    // Held back, never drawn: a recording does not answer it.
    detector->recording_started();
    ASSERT_TRUE(detector->scheduled_prompt());
    detector->scheduled_prompt_shown(prompt->meeting.id);
    detector->recording_started();
    EXPECT_FALSE(detector->scheduled_prompt());
    // Nor is it announced again by later passes.
    clock->advance(30s);
    passes();
    EXPECT_FALSE(detector->scheduled_prompt());
    EXPECT_EQ(events->payloads("meeting-scheduled").size(), 1u);
}

// A listing of only part of the calendars (a large one being read, series left out for the
// pass's budget) that lacks the held prompt says nothing of it; a whole listing without it does.
TEST(HeldPromptListing, ALaterListingInPartKeepsItAndAWholeOneWithoutItDropsIt) {
    PromptRules rules(std::make_shared<Dismissals>(), std::make_shared<platform::FakeClock>());
    calendar::UpcomingMeeting review;
    review.id = "review@" + std::to_string(static_cast<long long>(kStart));
    review.title = "Review";
    review.join_url = "https://zoom.us/j/42";
    review.start = kStart;
    review.end = kStart + 1800;
    ASSERT_TRUE(rules.pass({calendar::as_of(review, kAnnounced)}, kAnnounced));
    EXPECT_TRUE(rules.kept(kAsked));
    rules.pass({}, kAsked, true);
    ASSERT_TRUE(rules.kept(kAsked));
    EXPECT_EQ(rules.kept(kAsked)->meeting.id, review.id);
    rules.pass({}, kAsked, false);
    EXPECT_FALSE(rules.kept(kAsked));
}

INSTANTIATE_TEST_SUITE_P(Changes, HeldPrompt, ::testing::ValuesIn(kChanges), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (c == ' ') c = '_';
    }
    return name;
});

}  // namespace
}  // namespace quorla::detection

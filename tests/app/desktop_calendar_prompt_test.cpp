// Calendar meetings prompted in the real window on a private X display, from the returning
// user's Personal calendar: one due a minute after the program starts, which the page, listening
// seconds after the core's first calendar pass has sent its prompt, still shows, raising the
// window once; and one that falls due while another meeting is recorded, prompted once that
// recording stops.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "app/desktop_program.h"
#include "data/repository.h"
#include "desktop_support/focus_watch.h"
#include "desktop_support/x_display.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

// The prompt's bar across the top of the workspace, in the light theme's soft teal.
ScreenCheck prompt_bar(const testing::WindowInfo& window) { return colour_in_box(window, {700, 20}, 0xe7eee5, 600, 16, 6000); }

std::string utc_stamp(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

TEST(DesktopCalendarPrompt, AMeetingDueAMinuteAfterTheStartIsPromptedAndRaisesTheWindowOnce) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    const XDisplay& screen = **display;
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    const auto environment = private_environment(temp, screen.name());

    // A first start leaves the guide behind, as a returning user has; its workspace shows no
    // prompt.
    {
        DesktopRun first;
        ASSERT_TRUE(first.start(screen, environment));
        ASSERT_NO_FATAL_FAILURE(first.open_workspace(screen));
        auto shot = screen.screenshot();
        ASSERT_TRUE(shot) << shot.error();
        EXPECT_FALSE(prompt_bar(first.window())(*shot).shows);
        first.quit();
    }
    {
        auto store = data::Repository::open(temp / "data" / "velmo_quint.db");
        ASSERT_TRUE(store) << store.error();
        auto settings = (*store)->get_settings();
        ASSERT_TRUE(settings);
        settings->use_calendar = true;
        ASSERT_TRUE((*store)->update_settings(*settings));
    }
    // The Personal calendar as the desktop's calendar store keeps it, read before the store runs.
    const auto folder = std::filesystem::path(environment.at("XDG_DATA_HOME")) / "evolution" / "calendar" / "system";
    std::filesystem::create_directories(folder);
    const std::time_t start = std::time(nullptr) + 60;
    std::ofstream(folder / "calendar.ics") << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
                                           << "BEGIN:VEVENT\r\nUID:planning\r\nSUMMARY:Planning\r\n"
                                           << "DTSTART:" << utc_stamp(start) << "\r\n"
                                           << "DTEND:" << utc_stamp(start + 1800) << "\r\n"
                                           << "URL:https://meet.google.com/abc-defg-hij\r\n"
                                           << "END:VEVENT\r\nEND:VCALENDAR\r\n";

    DesktopRun run;
    ASSERT_TRUE(run.start(screen, environment));
    testing::FocusWatch focus(screen.name(), run.window().id);
    ASSERT_TRUE(wait_until(screen, "calendar prompt shown", prompt_bar(run.window()), {.limit = 40s}))
        << run.wrapper().err();
    save_screenshot(screen, "calendar_prompt_at_start.png", prompt_bar(run.window()));
    ASSERT_TRUE(eventually(screen, "window raised", [&] {
        const int raises = focus.raises();
        return Look{raises >= 1, std::to_string(raises) + " raises"};
    }));
    // Passes after that one (every 30 s) raise it no more.
    focus.take_focus_away();
    std::this_thread::sleep_for(scaled(35s));
    EXPECT_EQ(focus.raises(), 1);
    run.quit();
}

// The Personal calendar as the desktop's calendar store keeps it, read where the store does not
// run, holding one meeting with a link from `start` for 30 minutes.
void write_personal_calendar(const std::map<std::string, std::string>& environment, const std::string& uid,
                             std::time_t start) {
    const auto folder = std::filesystem::path(environment.at("XDG_DATA_HOME")) / "evolution" / "calendar" / "system";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "calendar.ics") << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
                                           << "BEGIN:VEVENT\r\nUID:" << uid << "\r\nSUMMARY:Review\r\n"
                                           << "DTSTART:" << utc_stamp(start) << "\r\n"
                                           << "DTEND:" << utc_stamp(start + 1800) << "\r\n"
                                           << "URL:https://meet.google.com/abc-defg-hij\r\n"
                                           << "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(DesktopCalendarPrompt, AMeetingDueWhileAnotherIsRecordedIsPromptedOnceTheRecordingStops) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    auto sound = capture::testing::PulseServer::start();
    ASSERT_TRUE(sound) << sound.error();
    ASSERT_TRUE((*sound)->add_microphone("quorla_test_mic", "Test_Microphone"));
    ASSERT_TRUE((*sound)->set_default_source("quorla_test_mic"));
    const XDisplay& screen = **display;
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    const auto environment = private_environment(temp, screen.name());
    {
        auto store = data::Repository::open(temp / "data" / "velmo_quint.db");
        ASSERT_TRUE(store) << store.error();
        auto settings = (*store)->get_settings();
        ASSERT_TRUE(settings);
        settings->use_calendar = true;
        ASSERT_TRUE((*store)->update_settings(*settings));
    }

    DesktopRun run;
    ASSERT_TRUE(run.start(screen, environment));
    ASSERT_NO_FATAL_FAILURE(run.open_workspace(screen, kMicrophoneOnly));
    const testing::WindowInfo& window = run.window();
    testing::FocusWatch focus(screen.name(), window.id);
    // Meeting A, recorded from the sidebar.
    click(screen, window, kRecordMeeting);
    ASSERT_TRUE(eventually(screen, "recording started", [&] {
        bool recording = false;
        if (auto store = data::Repository::open(temp / "data" / "velmo_quint.db")) {
            auto meetings = (*store)->get_sessions();
            recording = meetings && meetings->size() == 1 && meetings->front().status == "recording";
        }
        return Look{recording, recording ? "recording" : "no meeting recording"};
    })) << run.wrapper().err();
    // Meeting B falls due while A is recorded: a calendar pass (every 30 s) announces it, and the
    // page lets it pass while it records.
    write_personal_calendar(environment, "review", std::time(nullptr) + 60);
    focus.take_focus_away();
    const int before = focus.raises();
    std::this_thread::sleep_for(35s);
    EXPECT_EQ(focus.raises(), before);

    // Stopped: B is prompted, raising the window once.
    click(screen, window, kRecordMeeting);
    ASSERT_TRUE(wait_until(screen, "calendar prompt shown", prompt_bar(window), {.limit = 20s}))
        << run.wrapper().err();
    save_screenshot(screen, "calendar_prompt_after_recording.png", prompt_bar(window));
    ASSERT_TRUE(eventually(screen, "window raised", [&] {
        const int raises = focus.raises() - before;
        return Look{raises >= 1, std::to_string(raises) + " raises"};
    }));
    focus.take_focus_away();
    std::this_thread::sleep_for(scaled(35s));
    EXPECT_EQ(focus.raises() - before, 1);
    run.quit();
}

}  // namespace
}  // namespace quorla::app

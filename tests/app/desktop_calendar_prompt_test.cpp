// Calendar meetings prompted in the real window on a private X display, from the returning
// user's Personal calendar: one due a minute after the program starts, which the page, listening
// seconds after the core's first calendar pass has sent its prompt, still shows, raising the
// window once; one that falls due while another meeting is recorded, prompted once that
// recording stops; and prompts through a page that comes back after its web process was killed:
// one on screen is shown again without a second raise, one recorded from is not asked again; and
// one that falls due while a save dialog is open, prompted once the dialog closes.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <signal.h>
#include <string>
#include <thread>

#include "app/desktop_program.h"
#include "app/desktop_seeded_meeting.h"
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
ScreenCheck prompt_bar(const testing::WindowInfo& window) {
    return colour_in_box(window, {700, 20}, 0xe7eee5, 600, 16, 6000);
}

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
    ASSERT_TRUE(wait_until(screen, "calendar prompt shown", prompt_bar(window), {.limit = 20s})) << run.wrapper().err();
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

// The prompt's "Start Recording" button, at the right end of its bar.
constexpr Point kPromptStart{1040, 22};

// Kills the page's web processes, as an out-of-memory kill does, and waits until the page is back.
void kill_page(const XDisplay& screen, DesktopRun& run) {
    const pid_t program = run.bus().program();
    const auto before = web_processes(program);
    ASSERT_FALSE(before.empty()) << "no web process found";
    for (pid_t pid : before) ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually(
        screen, "a new web process",
        [&] {
            const auto now = web_processes(program);
            const bool fresh = !now.empty() && *now.begin() != *before.begin();
            return Look{fresh, std::to_string(now.size()) + " web processes"};
        },
        60s))
        << run.wrapper().err();
    // Drawn again, not still: a recording's clock moves the screen every second.
    ASSERT_TRUE(wait_until(screen, "interface drawn",
                           colour_in_box(run.window(), {run.window().width / 2, run.window().height / 2}, 0xfffefb,
                                         run.window().width, run.window().height, 20000),
                           {.limit = 120s, .still = false}))
        << run.wrapper().err();
}

// A returning user with the calendar on whose first run left the guide behind, the Personal
// calendar holding a meeting a minute from now, the program started again on its workspace:
// started without a click in it, so that the window's raise for a prompt is seen as such.
struct PromptedRun {
    testing::TempDir temp;
    std::map<std::string, std::string> environment;
    DesktopRun run;
};

void start_prompted(const XDisplay& screen, PromptedRun& prompted) {
    seed_returning_user(prompted.temp / "data");
    prompted.environment = private_environment(prompted.temp, screen.name());
    {
        DesktopRun first;
        ASSERT_TRUE(first.start(screen, prompted.environment));
        ASSERT_NO_FATAL_FAILURE(first.open_workspace(screen, kMicrophoneOnly));
        first.quit();
    }
    {
        auto store = data::Repository::open(prompted.temp / "data" / "velmo_quint.db");
        ASSERT_TRUE(store) << store.error();
        auto settings = (*store)->get_settings();
        ASSERT_TRUE(settings);
        settings->use_calendar = true;
        ASSERT_TRUE((*store)->update_settings(*settings));
    }
    write_personal_calendar(prompted.environment, "review", std::time(nullptr) + 60);
    ASSERT_TRUE(prompted.run.start(screen, prompted.environment));
}

TEST(DesktopCalendarPrompt, APromptOnScreenWhenThePageComesBackIsShownAgainWithoutASecondRaise) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    auto sound = capture::testing::PulseServer::start();
    ASSERT_TRUE(sound) << sound.error();
    const XDisplay& screen = **display;
    PromptedRun prompted;
    ASSERT_NO_FATAL_FAILURE(start_prompted(screen, prompted));
    DesktopRun& run = prompted.run;
    testing::FocusWatch focus(screen.name(), run.window().id);
    ASSERT_TRUE(wait_until(screen, "calendar prompt shown", prompt_bar(run.window()), {.limit = 40s}))
        << run.wrapper().err();
    ASSERT_TRUE(eventually(screen, "window raised", [&] {
        const int raises = focus.raises();
        return Look{raises >= 1, std::to_string(raises) + " raises"};
    }));
    focus.take_focus_away();

    // Well within the prompt's 30 s: the page comes back and shows it again, raising nothing.
    ASSERT_NO_FATAL_FAILURE(kill_page(screen, run));
    ASSERT_TRUE(wait_until(screen, "calendar prompt shown again", prompt_bar(run.window()), {.limit = 20s}))
        << run.wrapper().err();
    save_screenshot(screen, "calendar_prompt_after_page_came_back.png", prompt_bar(run.window()));
    std::this_thread::sleep_for(scaled(5s));
    EXPECT_EQ(focus.raises(), 1);
    run.quit();
}

TEST(DesktopCalendarPrompt, AMeetingRecordedFromItsPromptIsNotAskedAgainAfterThePageCameBack) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    auto sound = capture::testing::PulseServer::start();
    ASSERT_TRUE(sound) << sound.error();
    ASSERT_TRUE((*sound)->add_microphone("quorla_test_mic", "Test_Microphone"));
    ASSERT_TRUE((*sound)->set_default_source("quorla_test_mic"));
    const XDisplay& screen = **display;
    PromptedRun prompted;
    ASSERT_NO_FATAL_FAILURE(start_prompted(screen, prompted));
    DesktopRun& run = prompted.run;
    const testing::WindowInfo& window = run.window();
    ASSERT_TRUE(wait_until(screen, "calendar prompt shown",
                           all_of({prompt_bar(window), primary_button_at(window, kPromptStart)}), {.limit = 40s}))
        << run.wrapper().err();
    const auto data = prompted.temp / "data" / "velmo_quint.db";
    auto meeting_status = [&] {
        std::string status = "no meeting";
        if (auto store = data::Repository::open(data)) {
            auto meetings = (*store)->get_sessions();
            if (meetings && meetings->size() == 1) status = meetings->front().status;
        }
        return status;
    };
    // Recorded from its prompt.
    click(screen, window, kPromptStart);
    ASSERT_TRUE(eventually(screen, "recording started", [&] {
        const auto status = meeting_status();
        return Look{status == "recording", status};
    })) << run.wrapper().err();

    // The page comes back on the recording, which is then stopped from the sidebar: the meeting
    // is still due, but it was answered.
    ASSERT_NO_FATAL_FAILURE(kill_page(screen, run));
    // The page drawn again may not take a click yet: the stop is clicked again every 3 s (at 100 ms
    // a look) for as long as the meeting records.
    int looks = 0;
    ASSERT_TRUE(eventually(
        screen, "recording stopped",
        [&] {
            const auto status = meeting_status();
            if (status == "recording" && looks++ % 30 == 0)
                screen.click(window.x + kRecordMeeting.x, window.y + kRecordMeeting.y);
            return Look{status != "recording", status};
        },
        60s))
        << run.wrapper().err();
    std::this_thread::sleep_for(scaled(10s));
    auto shot = screen.screenshot();
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_FALSE(prompt_bar(window)(*shot).shows);
    save_screenshot(screen, "calendar_prompt_not_asked_again.png");
    run.quit();
}

// The meeting detail's export button and its Markdown entry.
constexpr Point kExportButton{910, 25};
constexpr Point kMarkdownEntry{880, 62};

TEST(DesktopCalendarPrompt, AMeetingDueWhileASaveDialogIsOpenIsPromptedWhenTheDialogCloses) {
    SeededMeetingRun desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.seed(
        {.id = "7d2e4c1a-3b5f-4e6a-9c8d-000000000002", .title = "Launch review", .ago = 2h, .length = 35min},
        [](data::Repository& store) {
            auto settings = store.get_settings();
            ASSERT_TRUE(settings);
            settings->use_calendar = true;
            ASSERT_TRUE(store.update_settings(*settings));
        }));
    ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    const XDisplay& screen = desktop.screen();
    const testing::WindowInfo& window = desktop.window();
    DesktopRun& run = desktop.run();
    click(screen, window, kFirstMeetingRow);
    click(screen, window, kExportButton);
    screen.click(window.x + kMarkdownEntry.x, window.y + kMarkdownEntry.y);
    auto dialog = screen.wait_for_window("Save", scaled(30s));
    ASSERT_TRUE(dialog) << "no save dialog" << run.wrapper().err();

    // The meeting falls due behind the dialog; a calendar pass (every 30 s) announces it. For
    // longer than the prompt's 30 s no prompt comes up under the dialog.
    write_personal_calendar(desktop.environment(), "review", std::time(nullptr) + 60);
    const auto until = std::chrono::steady_clock::now() + 40s;
    bool drawn_under_dialog = false;
    while (std::chrono::steady_clock::now() < until && !drawn_under_dialog) {
        if (auto shot = screen.screenshot()) drawn_under_dialog = prompt_bar(window)(*shot).shows;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_FALSE(drawn_under_dialog);

    // Closed without saving: now it is prompted, and stays for its 30 s.
    screen.request_close(dialog->id);
    ASSERT_TRUE(eventually(screen, "the save dialog closed", [&] {
        return Look{screen.count_windows("Save") == 0, std::to_string(screen.count_windows("Save")) + " save dialogs"};
    }));
    ASSERT_TRUE(wait_until(screen, "calendar prompt shown after the dialog", prompt_bar(window),
                           {.limit = 10s, .still = false}))
        << run.wrapper().err();
    // A third of the prompt's own 30 s, which the page counts in real time from drawing it: not
    // scaled, and counted from when it was first seen, not from when the screen held still, which
    // on a loaded machine may come seconds later.
    std::this_thread::sleep_for(10s);
    auto shot = screen.screenshot();
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_TRUE(prompt_bar(window)(*shot).shows);
    save_screenshot(screen, "calendar_prompt_after_save_dialog.png", prompt_bar(window),
                    {.limit = 10s, .still = false});
    run.quit();
}

}  // namespace
}  // namespace quorla::app

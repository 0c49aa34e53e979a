// A calendar meeting due a minute after the program starts, in the real window on a private X
// display: the returning user's Personal calendar holds it, and the page, which starts listening
// seconds after the core's first calendar pass has sent its prompt, still shows it and raises the
// window once.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "app/desktop_program.h"
#include "data/repository.h"
#include "desktop_support/focus_watch.h"
#include "desktop_support/x_display.h"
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

}  // namespace
}  // namespace quorla::app

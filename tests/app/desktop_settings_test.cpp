// The settings screen in the real window: reached with the pointer on a private X display over
// a returning user's data folder, with its advanced group open. The screenshot goes to the
// screenshot folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include "app/desktop_program.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::XDisplay;

// In the 1120 × 780 window, from its top-left corner.
constexpr Point kSettingsLink{100, 705};
constexpr Point kAdvancedSettings{320, 539};

TEST(DesktopSettings, SettingsWithTheAdvancedGroupOpenDrawInTheWindow) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    auto session = ChildProcess::start({"/usr/bin/dbus-run-session", "--", QUORLA_BINARY},
                                       private_environment(temp, (*display)->name()));
    ASSERT_TRUE(session) << session.error();
    ChildProcess& program = **session;
    BusSession bus(program);
    const XDisplay& screen = **display;

    auto window = screen.wait_for_window("Quorla", 60s);
    ASSERT_TRUE(window) << program.err();
    wait_for_interface(screen, *window);
    // A fresh web profile shows the guide; with the model there, choosing the microphone ends it.
    click(screen, *window, kSetUpAudio);
    click(screen, *window, kMicrophoneOnly);
    auto workspace = screen.screenshot();
    ASSERT_TRUE(workspace) << workspace.error();
    click(screen, *window, kSettingsLink);
    auto closed = screen.screenshot();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_NE(closed->rgb, workspace->rgb) << "the settings did not open";
    click(screen, *window, kAdvancedSettings);
    // The opened group runs below the window's edge: the page scrolls to show it.
    screen.press_key("Page_Down");
    settle(screen);
    auto open = screen.screenshot();
    ASSERT_TRUE(open) << open.error();
    EXPECT_NE(open->rgb, closed->rgb) << "the advanced group did not open";
    save_screenshot(screen, "settings_advanced.png");

    pid_t quorla = bus.program();
    ASSERT_GT(quorla, 0);
    ::kill(quorla, SIGTERM);
    auto status = program.wait(20s);
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << program.err();
}

}  // namespace
}  // namespace quorla::app

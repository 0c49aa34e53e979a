// The settings screen in the real window: reached with the pointer on a private X display over
// a returning user's data folder, with its advanced group open, and with an update available
// from a release server on 127.0.0.1. The screenshots go to the screenshot folder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/desktop_program.h"
#include "desktop_support/x_display.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

// In the 1120 × 780 window, from its top-left corner.
constexpr Point kSettingsLink{100, 705};
// Blank space right of the settings column, and the "Advanced settings" group once the page is
// scrolled to its end (its place then depends only on the window's height).
constexpr Point kBesideSettings{1050, 300};
constexpr Point kAdvancedSettingsAtEnd{323, 669};
constexpr Point kCheckForUpdates{895, 157};
// Without a sound server of its own the guide explains the monitor, so its last button sits lower.
constexpr Point kMicrophoneOnlyWithoutSound{477, 492};

TEST(DesktopSettings, SettingsWithTheAdvancedGroupOpenDrawInTheWindow) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(run.start(screen, private_environment(temp, screen.name())));
    const testing::WindowInfo& window = run.window();
    run.open_workspace(screen);
    auto workspace = screen.screenshot();
    ASSERT_TRUE(workspace) << workspace.error();
    click(screen, window, kSettingsLink);
    auto closed = screen.screenshot();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_NE(closed->rgb, workspace->rgb) << "the settings did not open";
    click(screen, window, kBesideSettings);
    screen.press_key("End");
    settle(screen);
    click(screen, window, kAdvancedSettingsAtEnd);
    // The opened group runs below the window's edge: the page scrolls to show it.
    screen.press_key("Page_Down");
    settle(screen);
    auto open = screen.screenshot();
    ASSERT_TRUE(open) << open.error();
    EXPECT_NE(open->rgb, closed->rgb) << "the advanced group did not open";
    save_screenshot(screen, "settings_advanced.png");
    run.quit();
}

TEST(DesktopSettings, AnAvailableUpdateDrawsInTheWindow) {
    testing::HttpServer releases;
    releases.on("/v1/updates/latest.json",
                testing::ScriptedResponse{.headers = {{"Content-Type", "application/json"}},
                                          .body = R"({"version":"0.2.0","download_url":")" +
                                                  releases.url("/downloads/quorla-0.2.0.tar.gz") + R"("})"});
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(run.start(screen, private_environment(temp, screen.name()),
                          {"--update-url", releases.url("/v1/updates/latest.json")}, QUORLA_DESKTOP_TEST_PROGRAM));
    const testing::WindowInfo& window = run.window();
    wait_for_interface(screen, window);
    click(screen, window, kSetUpAudio);
    click(screen, window, kMicrophoneOnlyWithoutSound);
    click(screen, window, kSettingsLink);
    click(screen, window, kCheckForUpdates);
    for (auto until = std::chrono::steady_clock::now() + 10s;
         releases.requests().empty() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(releases.requests().size(), 1u) << run.wrapper().err();
    settle(screen);
    save_screenshot(screen, "settings_update_available.png");
    run.quit();
}

}  // namespace
}  // namespace quorla::app

// The settings screen in the real window: reached with the pointer on a private X display over
// a returning user's data folder, with its advanced group open, and with an update available
// from a release server on 127.0.0.1. The screenshots go to the screenshot folder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
constexpr Point kUpdateNotice{330, 193};
constexpr Point kOpenDownloadPage{320, 225};

TEST(DesktopSettings, SettingsWithTheAdvancedGroupOpenDrawInTheWindow) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(run.start(screen, private_environment(temp, screen.name())));
    const testing::WindowInfo& window = run.window();
    ASSERT_NO_FATAL_FAILURE(run.open_workspace(screen));
    ASSERT_TRUE(click(screen, window, kSettingsLink, "settings open", selected_nav(window, kSettingsLink)));
    click(screen, window, kBesideSettings);
    ASSERT_TRUE(press(screen, "End", "settings scrolled to the end"));
    auto closed = screen.screenshot();
    ASSERT_TRUE(closed) << closed.error();
    click(screen, window, kAdvancedSettingsAtEnd);
    // The opened group runs below the window's edge: the page scrolls to show it.
    screen.press_key("Page_Down");
    save_screenshot(screen, "settings_advanced.png", differs_from(closed->rgb));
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
    ASSERT_NO_FATAL_FAILURE(run.open_workspace(screen));
    ASSERT_TRUE(click(screen, window, kSettingsLink, "settings open", selected_nav(window, kSettingsLink)));
    click(screen, window, kCheckForUpdates);
    ASSERT_TRUE(eventually(screen, "update check sent", [&] {
        const auto sent = releases.requests().size();
        return Look{sent == 1, std::to_string(sent) + " requests to the release server"};
    })) << run.wrapper().err();
    // "Quorla 0.2.0 is available." over an "Open download page" button, in the text colour.
    save_screenshot(screen, "settings_update_available.png",
                    all_of({colour_in_box(window, kUpdateNotice, 0x20352f, 260, 14, 150),
                            colour_in_box(window, kOpenDownloadPage, 0x20352f, 150, 30, 100)}));
    run.quit();
}

}  // namespace
}  // namespace quorla::app

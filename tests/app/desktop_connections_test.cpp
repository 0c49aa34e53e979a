// The Connections screen in the real window, reached with the pointer and the keyboard on a
// private X display: the ChatGPT Work set-up at its second step, then the advanced group open.
// One screenshot per screen goes to the screenshot folder.
#include <gtest/gtest.h>

#include <chrono>

#include "app/desktop_program.h"
#include "desktop_support/x_display.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

// Where the Connections screen puts things in the 1120 × 780 window.
constexpr Point kConnectionsNav{99, 257};
constexpr Point kSetUpWork{323, 448};
constexpr Point kRelayField{654, 553};
constexpr Point kTokenField{654, 637};
constexpr Point kContinue{284, 712};
constexpr Point kVerify{337, 723};
constexpr Point kCancelSetup{549, 723};
constexpr Point kAdvanced{300, 513};

TEST(DesktopConnections, WorkStepTwoAndTheAdvancedGroupDrawInTheWindow) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    auto environment = private_environment(temp, (*display)->name());
    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(run.start(screen, environment));
    const testing::WindowInfo& window = run.window();
    ASSERT_NO_FATAL_FAILURE(run.open_workspace(screen));

    ScreenshotSeries series(screen);
    // The follow-up panel asks the core for its state before it offers the set-up.
    ASSERT_TRUE(click(screen, window, kConnectionsNav, "connections with the set-up offered",
                      all_of({selected_nav(window, kConnectionsNav), primary_button_at(window, kSetUpWork)})));
    ASSERT_TRUE(click(screen, window, kSetUpWork, "step 1 open", primary_button_at(window, kContinue)));
    // A loaded page may still be taking the typed keys when the next click moves the focus: the
    // rest would land in the next field. Each field is left only once the page holds still.
    click(screen, window, kRelayField);
    screen.type_text("https://relay.example/mcp");
    settle(screen);
    click(screen, window, kTokenField);
    screen.type_text("pilot_token_0123456789_abcdefghijk");
    settle(screen);
    ASSERT_TRUE(click(screen, window, kContinue, "step 2 open", primary_button_at(window, kVerify)));
    series.shoot("connections_work_step2.png", primary_button_at(window, kVerify));

    ASSERT_TRUE(click(screen, window, kCancelSetup, "set-up cancelled", primary_button_at(window, kSetUpWork)));
    click(screen, window, kAdvanced);
    // The group opens below the fold: the page scrolls down to it.
    screen.press_key("Next");
    series.shoot("connections_advanced.png");

    run.quit();
}

}  // namespace
}  // namespace quorla::app

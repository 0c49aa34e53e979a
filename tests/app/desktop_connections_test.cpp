// The Connections screen in the real window, reached with the pointer and the keyboard on a
// private X display: the ChatGPT Work set-up at its second step, then the advanced group open.
// One screenshot per screen goes to the screenshot folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/desktop_program.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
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

// Whether the box around `p` is mostly the brand colour of a primary button.
bool shows_primary_button(const XDisplay& display, const testing::WindowInfo& window, Point p) {
    auto shot = display.screenshot();
    return shot && shot->count(0x19, 0x3e, 0x36, window.x + p.x - 40, window.y + p.y - 6, 80, 12) > 400;
}

TEST(DesktopConnections, WorkStepTwoAndTheAdvancedGroupDrawInTheWindow) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    auto environment = private_environment(temp, (*display)->name());
    auto session = ChildProcess::start({"/usr/bin/dbus-run-session", "--", QUORLA_BINARY}, environment);
    ASSERT_TRUE(session) << session.error();
    ChildProcess& program = **session;
    BusSession bus(program);
    const XDisplay& screen = **display;

    auto window = screen.wait_for_window("Quorla", 60s);
    ASSERT_TRUE(window) << program.err();
    wait_for_interface(screen, *window);
    // The guide: the model is there, so choosing the microphone finishes it.
    click(screen, *window, kSetUpAudio);
    click(screen, *window, kMicrophoneOnly);

    std::vector<std::uint8_t> previous;
    auto shoot = [&](const char* name) {
        save_screenshot(screen, name);
        auto shot = screen.screenshot();
        ASSERT_TRUE(shot) << shot.error();
        EXPECT_NE(shot->rgb, previous) << name << " shows the screen before it";
        previous = std::move(shot->rgb);
    };
    click(screen, *window, kConnectionsNav);
    click(screen, *window, kSetUpWork);
    click(screen, *window, kRelayField);
    screen.type_text("https://relay.example/mcp");
    click(screen, *window, kTokenField);
    screen.type_text("pilot_token_0123456789_abcdefghijk");
    click(screen, *window, kContinue);
    EXPECT_TRUE(shows_primary_button(screen, *window, kVerify)) << "step 2 is not open";
    shoot("connections_work_step2.png");

    click(screen, *window, kCancelSetup);
    click(screen, *window, kAdvanced);
    // The group opens below the fold: the page scrolls down to it.
    screen.press_key("Next");
    settle(screen);
    shoot("connections_advanced.png");

    pid_t quorla = bus.program();
    ASSERT_GT(quorla, 0);
    ::kill(quorla, SIGTERM);
    auto status = program.wait(20s);
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << program.err();
}

}  // namespace
}  // namespace quorla::app

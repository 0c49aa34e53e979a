// The window's page when the web engine's process that shows it is killed, as an out-of-memory
// kill does: the page comes back by itself once; killed again within the minute, the window asks
// with a Reload button instead of reloading in a loop.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <set>
#include <sstream>
#include <string>

#include "app/desktop_program.h"
#include "desktop_support/x_display.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

TEST(DesktopPageProcess, AKilledPageComesBackOnceAndAskedAfterASecondKillWithinAMinute) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    // With a sound server the guide draws its last button at kMicrophoneOnly, the point given to
    // open_workspace below; without one the button lies lower and the click would miss it.
    auto sound = capture::testing::PulseServer::start();
    ASSERT_TRUE(sound) << sound.error();
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(run.start(screen, private_environment(temp, screen.name())));
    const testing::WindowInfo& window = run.window();
    ASSERT_NO_FATAL_FAILURE(run.open_workspace(screen, kMicrophoneOnly));
    const pid_t program = run.bus().program();
    // web_processes climbs from each web process to this id, so the -1 of a program not found
    // would match nothing.
    ASSERT_GT(program, 0);

    // Returns the ids it killed, so that the wait after the first kill can tell a new process from
    // an old one.
    auto kill_page = [&] {
        const auto before = web_processes(program);
        EXPECT_FALSE(before.empty()) << "no web process found";
        for (pid_t pid : before) ::kill(pid, SIGKILL);
        return before;
    };
    auto windows = [&](int wanted) {
        return [&screen, wanted] {
            const int shown = screen.count_windows("Quorla");
            return Look{shown == wanted, std::to_string(shown) + " windows named Quorla"};
        };
    };

    const auto first = kill_page();
    ASSERT_TRUE(eventually(
        screen, "a new web process",
        [&] {
            const auto now = web_processes(program);
            // The set is ordered, so this compares the lowest ids: while a killed process is still
            // listed as the lowest, the poll goes on.
            const bool fresh = !now.empty() && *now.begin() != *first.begin();
            return Look{fresh, std::to_string(now.size()) + " web processes"};
        },
        60s))
        << run.wrapper().err();
    ASSERT_TRUE(wait_for_interface(screen, window)) << run.wrapper().err();
    save_screenshot(screen, "page_process_back.png");
    // A single window means that the first kill was answered without a question.
    EXPECT_EQ(screen.count_windows("Quorla"), 1);

    kill_page();
    ASSERT_TRUE(eventually(screen, "the reload question", windows(2), 60s)) << run.wrapper().err();
    // With no check and no stillness asked, the first screenshot that can be taken is the one
    // saved.
    save_screenshot(screen, "page_process_reload_question.png", {}, {.still = false});
    // Reload is the question's default answer.
    screen.press_key("Return");
    ASSERT_TRUE(eventually(screen, "the question answered", windows(1), 30s));
    ASSERT_TRUE(wait_for_interface(screen, window)) << run.wrapper().err();
    // The two sentences tell the two answers apart: the reload by itself after the first kill, the
    // question after the second.
    EXPECT_NE(run.wrapper().out().find("The page's web process ended; reloading the page"), std::string::npos);
    EXPECT_NE(run.wrapper().out().find("The page's web process ended again within a minute"), std::string::npos);
    run.quit();
}

}  // namespace
}  // namespace quorla::app

// Crash reports from the real window: the desktop test program with the crash writer installed
// as the desktop program installs it, on a private X display with consent on. Once the page has
// sent its script messages the web engine's fault handlers sit in front of ours; a stack
// overflow, on the main thread or on a thread the program starts, must still end in a report
// that the next start queues, whose frames name the overflowing function.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "app/desktop_program.h"
#include "app/diagnostics_reports.h"
#include "desktop_support/x_display.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

TEST(DesktopCrashes, AStackOverflowAfterThePageHasRunIsReportedAtTheNextStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own handler owns SIGSEGV in this build";
#endif
    struct Case {
        const char* thread;
        int trigger;
    };
    const Case cases[] = {{"the main thread", SIGWINCH}, {"a worker thread", SIGUSR2}};
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    const XDisplay& screen = **display;
    const std::string image = image_id(QUORLA_DESKTOP_TEST_PROGRAM);
    ASSERT_FALSE(image.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thread);
        testing::TempDir temp;
        seed_consent(temp / "data", true);
        const auto environment = private_environment(temp, screen.name());
        {
            DesktopRun run;
            ASSERT_TRUE(run.start(screen, environment, {"--write-crashes"}, QUORLA_DESKTOP_TEST_PROGRAM));
            // The first card is drawn from the answers of the page's first commands.
            ASSERT_TRUE(wait_for_interface(screen, run.window())) << run.wrapper().err();
            const pid_t program = run.bus().program();
            ASSERT_GT(program, 0);
            ::kill(program, c.trigger);
            ASSERT_TRUE(run.wrapper().wait_for_output("the script engine's load out of bounds: ", scaled(20s)));
            ASSERT_TRUE(run.wrapper().wait(scaled(30s))) << "the program lived on";
            const std::string out = run.wrapper().out();
            // The scene this is about: the engine's handler is the one the fault meets first,
            // and the engine's own faults still end as the script's error.
            EXPECT_TRUE(std::regex_search(
                out,
                std::regex("SIGSEGV handler in /[^ ]*/libjavascriptcoregtk-4\\.1\\.so\\.0, on the signal stack\n")))
                << out;
            EXPECT_NE(out.find("the script engine's load out of bounds: RuntimeError: Out of bounds memory access"),
                      std::string::npos)
                << out;
            EXPECT_TRUE(queued_reports(temp / "data", "crash").empty());
        }
        DesktopRun next;
        ASSERT_TRUE(next.start(screen, environment, {"--write-crashes"}, QUORLA_DESKTOP_TEST_PROGRAM));
        ASSERT_TRUE(eventually(screen, "crash report queued", [&] {
            const auto crashes = queued_reports(temp / "data", "crash");
            return Look{!crashes.empty(), std::to_string(crashes.size()) + " crash reports"};
        }));
        const auto crashes = queued_reports(temp / "data", "crash");
        ASSERT_EQ(crashes.size(), 1u);
        const Json& native = crashes[0]["native"];
        EXPECT_EQ(native["signal"], 11);
        EXPECT_EQ(native["frames"]["image"], image);
        const auto functions = functions_named(QUORLA_DESKTOP_TEST_PROGRAM, native);
        EXPECT_NE(std::find(functions.begin(), functions.end(), "quorla_test_overflow_stack"), functions.end())
            << native.dump();
        next.quit();
    }
}

}  // namespace
}  // namespace quorla::app

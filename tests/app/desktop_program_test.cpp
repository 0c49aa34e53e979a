// The desktop tests' own waits: a screen check that never comes true fails with what it measured
// last and the screenshot it last took, saved where the failure says; time limits grow with the
// machine's scale.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "app/desktop_program.h"
#include "desktop_support/x_display.h"
#include "support/sanitizer.h"
#include "support/scoped_env.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

TEST(DesktopChecks, AMissedScreenCheckSavesWhatItSawAndSaysWhatItMeasured) {
    auto display = XDisplay::start(200, 100);
    ASSERT_TRUE(display) << display.error();
    const testing::WindowInfo screen{.width = 200, .height = 100};
    // Nothing on an empty display is pure red.
    const ScreenCheck red = colour_in_box(screen, {100, 50}, 0xff0000, 20, 10, 100);

    testing::Image frame;
    // With no red anywhere the negated check can hold well within its limit. The frame handed back
    // must be a real screenshot, so its width is compared with the 200 pixels the display was
    // started with.
    EXPECT_TRUE(wait_until(**display, "no red", none(red), {.limit = 5s}, &frame));
    EXPECT_EQ(frame.width, 200);

    const std::filesystem::path saved =
        std::filesystem::path(QUORLA_SCREENSHOT_DIR) /
        "DesktopChecks.AMissedScreenCheckSavesWhatItSawAndSaysWhatItMeasured_red_square_failed.png";
    // A picture left by an earlier run would satisfy the checks below even if this run saved none.
    std::filesystem::remove(saved);
    const auto missed = wait_until(**display, "red square", red, {.limit = 300ms});
    ASSERT_FALSE(missed);
    const std::string message = missed.message();
    // The milliseconds are matched as any number because the 300 ms limit grows with the machine's
    // scale.
    EXPECT_TRUE(std::regex_search(message, std::regex(R"(^"red square" not seen within \d+ ms; last seen: )")))
        << message;
    EXPECT_NE(message.find("0 pixels of #ff0000 in the 20×10 box around (100, 50) of the window, more than 100 wanted"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("screen: " + saved.string()), std::string::npos) << message;
    std::ifstream png(saved, std::ios::binary);
    // Starts as eight zero bytes, so a missing or empty file leaves it unlike the PNG signature
    // and the comparison fails.
    std::string signature(8, '\0');
    png.read(signature.data(), 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");

    int polls = 0;
    const auto gone = eventually(
        **display, "a row written",
        [&] {
            // Each look words its result differently, so the message shows which one was kept: if
            // the fourth look was the last, it must say "4 polls, no row", not an earlier count.
            return Look{false, std::to_string(++polls) + " polls, no row"};
        },
        200ms);
    ASSERT_FALSE(gone);
    EXPECT_NE(std::string(gone.message()).find("last seen: " + std::to_string(polls) + " polls, no row"),
              std::string::npos)
        << gone.message();
}

TEST(DesktopChecks, TheMachineScaleComesFromTheEnvironmentOrTheProcessorsAtHand) {
    struct Case {
        const char* value;
        double scale;  // 0: worked out from the processors
    };
    // A number from 1 up is taken as it stands; 0.5 is below 1 and "fast" is no number, so both
    // fall back to the processors.
    for (const Case& c : {Case{"3", 3}, Case{"1.5", 1.5}, Case{"1", 1}, Case{"0.5", 0}, Case{"fast", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.value);
        testing::ScopedEnv scale("QUORLA_TEST_TIME_SCALE", std::string(c.value));
        if (c.scale > 0) {
            EXPECT_EQ(testing::machine_time_scale(), c.scale);
        } else {
            const double worked_out = testing::machine_time_scale();
            // The result depends on the machine running the test, so each of the three possible
            // steps is accepted.
            EXPECT_TRUE(worked_out == 1 || worked_out == 1.5 || worked_out == 2) << worked_out;
        }
    }
}

}  // namespace
}  // namespace quorla::app

// The first-run guide's audio step in the real window: access to meeting audio is ready only
// while a sound server answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop_program.h"
#include "support/pulse_server.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

// "Meeting audio access is ready." is the step's only text in the light theme's teal; its line
// sits between the step's text and its buttons.
constexpr std::uint32_t kTeal = 0x467565;
constexpr Point kReadyLine{560, 400};

TEST(DesktopGuide, TheAudioStepSaysReadyOnlyWhileASoundServerAnswers) {
    for (const bool with_server : {false, true}) {
        SCOPED_TRACE(with_server ? "with a sound server" : "without a sound server");
        auto display = XDisplay::start();
        ASSERT_TRUE(display) << display.error();
        std::unique_ptr<capture::testing::PulseServer> sound;
        if (with_server) {
            auto started = capture::testing::PulseServer::start();
            ASSERT_TRUE(started) << started.error();
            sound = std::move(*started);
        }
        testing::TempDir temp;
        const XDisplay& screen = **display;
        DesktopRun run;
        ASSERT_TRUE(run.start(screen, private_environment(temp, screen.name())));
        const testing::WindowInfo& window = run.window();
        ASSERT_TRUE(wait_for_interface(screen, window)) << run.wrapper().err();
        ASSERT_TRUE(wait_until(screen, "guide drawn", primary_button_at(window, kSetUpAudio), {.limit = 30s}))
            << run.wrapper().err();
        const ScreenCheck ready = colour_in_box(window, kReadyLine, kTeal, 480, 120, 40);
        ASSERT_TRUE(click(screen, window, kSetUpAudio, "audio step drawn",
                          with_server ? all_of({audio_choice(window, kMicrophoneOnly), ready})
                                      : all_of({audio_choice(window, kMicrophoneOnlyWithoutSound), none(ready)})));
        save_screenshot(screen, with_server ? "guide_audio_ready.png" : "guide_audio_no_sound_server.png");
        run.quit();
    }
}

}  // namespace
}  // namespace quorla::app

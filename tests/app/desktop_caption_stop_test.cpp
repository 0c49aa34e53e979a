// An orderly stop of a recording with live captions in the real window, on a private X display
// and a private sound server whose microphone hears a tone: the stop lands while a caption pass
// is under way (whisper.cpp has just logged the language it detected in the first chunk), the
// pass is cancelled, and the log holds no ERROR line.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_program.h"
#include "data/repository.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "support/poll.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

constexpr int kRate = 16'000;
constexpr char kCancelled[] = "Live caption pass cancelled: the recording stopped";
constexpr char kDetected[] = "whisper_full_with_state: auto-detected language";

std::optional<data::Session> newest_meeting(const std::filesystem::path& data) {
    auto store = data::Repository::open(data / "velmo_quint.db");
    if (!store) return std::nullopt;
    auto meetings = (*store)->get_sessions();
    if (!meetings || meetings->empty()) return std::nullopt;
    return meetings->front();
}

TEST(DesktopCaptionStop, AStopDuringACaptionPassCancelsItWithoutAnErrorLine) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    auto sound = capture::testing::PulseServer::start();
    ASSERT_TRUE(sound) << sound.error();
    ASSERT_TRUE((*sound)->add_microphone("quorla_test_mic", "Test_Microphone"));
    ASSERT_TRUE((*sound)->set_default_source("quorla_test_mic"));
    testing::TempDir temp;
    // A minute of a 440 Hz tone on the output the microphone hears: every chunk is sound.
    const auto tone = temp / "tone.raw";
    {
        std::vector<float> samples(60 * kRate);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] =
                0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / kRate));
        std::ofstream out(tone, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }
    auto player = testing::ChildProcess::start(
        {"/usr/bin/paplay", "--raw", "--format=float32le", "--rate=16000", "--channels=1", tone.string()});
    ASSERT_TRUE(player) << player.error();
    const std::filesystem::path data = temp / "data";
    seed_returning_user(data);

    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(run.start(screen, private_environment(temp, screen.name())));
    const testing::WindowInfo& window = run.window();
    ASSERT_NO_FATAL_FAILURE(run.open_workspace(screen, kMicrophoneOnly));

    // The stop lands inside a pass on most tries; a few recordings make sure one does.
    bool cancelled = false;
    for (int attempt = 0; attempt < 4 && !cancelled; ++attempt) {
        SCOPED_TRACE("recording " + std::to_string(attempt + 1));
        const auto before = newest_meeting(data);
        const auto passes = [&] {
            const std::string out = run.wrapper().out();
            std::size_t count = 0;
            for (auto at = out.find(kDetected); at != std::string::npos; at = out.find(kDetected, at + 1)) ++count;
            return count;
        };
        const std::size_t before_passes = passes();
        screen.click(window.x + kRecordMeeting.x, window.y + kRecordMeeting.y);
        std::optional<data::Session> meeting;
        ASSERT_TRUE(eventually(screen, "recording started", [&] {
            meeting = newest_meeting(data);
            const bool fresh = meeting && (!before || meeting->id != before->id);
            return Look{fresh && meeting->status == "recording" && meeting->audio_path.has_value(),
                        fresh ? "status " + meeting->status : "no new meeting"};
        })) << run.wrapper().err();
        // A caption pass under way: with the language left to detect, whisper.cpp names it
        // between its detection and the pass's own encoding, which takes a while on the
        // generated model. The stop follows at once.
        ASSERT_TRUE(quorla::testing::poll_until([&] { return passes() > before_passes; }, 30s,
                                                [] { return std::string("no caption pass began"); }, 5ms))
            << run.wrapper().out();
        screen.click(window.x + kRecordMeeting.x, window.y + kRecordMeeting.y);  // "Stop recording"
        ASSERT_TRUE(eventually(
            screen, "meeting ready",
            [&] {
                auto now = newest_meeting(data);
                return Look{now && now->id == meeting->id && now->status == "ready",
                            now ? "status " + now->status : "none"};
            },
            60s))
            << run.wrapper().out();
        cancelled = run.wrapper().out().find(kCancelled) != std::string::npos;
    }
    (*player)->signal(SIGTERM);
    run.quit();
    const std::string log = run.wrapper().out();
    EXPECT_TRUE(cancelled) << "no stop landed inside a caption pass:\n" << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorla::app

// The real program quit while it records: on a private X display and a private sound server, a
// recording started from the window, then a quit as the system asks (SIGTERM), as the user asks
// (Ctrl+Q in the window), or by closing the window where no tray host would show the icon to
// bring it back (the test's bus has none). The program ends with 0 in time, logs no error, its
// database file alone holds the meeting, and the next start's recovery finds it interrupted with
// its audio and says how to transcribe it.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/desktop_program.h"
#include "data/repository.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "recording/recover.h"
#include "support/poll.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

std::optional<data::Session> only_meeting(const std::filesystem::path& data) {
    auto store = data::Repository::open(data / "velmo_quint.db");
    if (!store) return std::nullopt;
    auto meetings = (*store)->get_sessions();
    if (!meetings || meetings->size() != 1) return std::nullopt;
    return meetings->front();
}

// Whether the process has ended (gone, or a zombie its parent has not reaped yet).
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    return false;
}

// Header and one second of two-channel 32-bit float audio at 16 kHz.
constexpr std::uintmax_t kOneSecondOfAudio = 68 + 16'000 * 8;

enum class Quit { TerminationSignal, ControlQ, CloseWithoutTrayHost };

class DesktopRecordingQuit : public ::testing::TestWithParam<Quit> {};

TEST_P(DesktopRecordingQuit, QuitDuringARecordingEndsWithZeroAndKeepsTheAudio) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    auto sound = capture::testing::PulseServer::start();
    ASSERT_TRUE(sound) << sound.error();
    ASSERT_TRUE((*sound)->add_microphone("quorla_test_mic", "Test_Microphone"));
    ASSERT_TRUE((*sound)->set_default_source("quorla_test_mic"));
    testing::TempDir temp;
    const std::filesystem::path data = temp / "data";
    seed_returning_user(data);

    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(run.start(screen, private_environment(temp, screen.name())));
    const testing::WindowInfo& window = run.window();
    ASSERT_NO_FATAL_FAILURE(run.open_workspace(screen, kMicrophoneOnly));

    click(screen, window, kRecordMeeting);
    std::optional<data::Session> meeting;
    ASSERT_TRUE(eventually(screen, "recording started", [&] {
        meeting = only_meeting(data);
        if (!meeting) return Look{false, "not exactly one meeting stored"};
        return Look{meeting->status == "recording" && meeting->audio_path.has_value(),
                    "status " + meeting->status + (meeting->audio_path ? ", an audio path" : ", no audio path")};
    })) << run.wrapper().err();
    // The recording screen counts the time: it never holds still.
    save_screenshot(screen, "desktop_recording.png", {}, {.still = false});
    // Past the first second on disk, so the file holds audio whatever its header says.
    const std::filesystem::path audio = *meeting->audio_path;
    ASSERT_TRUE(eventually(screen, "a second of audio on disk", [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(audio, error);
        return Look{!error && size > kOneSecondOfAudio,
                    error ? error.message() : std::to_string(size) + " bytes in " + audio.string()};
    }));

    pid_t quorla = run.bus().program();
    ASSERT_GT(quorla, 0);
    const auto asked = std::chrono::steady_clock::now();
    switch (GetParam()) {
        case Quit::TerminationSignal: ::kill(quorla, SIGTERM); break;
        case Quit::ControlQ:
            screen.move_pointer(window.x + window.width / 2, window.y + window.height / 2);
            screen.press_key("Control_L+q");
            break;
        case Quit::CloseWithoutTrayHost: screen.request_close(window.id); break;
    }
    // The program's own end, not its bus wrapper's, which takes the bus down afterwards.
    EXPECT_TRUE(quorla::testing::poll_until([&] { return has_ended(quorla); }, 20s,
                                            [] { return std::string("the program still running"); }, 20ms));
    const auto quit_took = std::chrono::steady_clock::now() - asked;
    auto status = run.wrapper().wait(scaled(20s));
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << run.wrapper().err();
    // Quit waits at most 10 s for the recording to finish (the program's own limit, never
    // scaled); taking the window and the web engine down after it is given a guard's time.
    EXPECT_LT(quit_took, 10s + scaled(2s)) << run.wrapper().out() << run.wrapper().err();
    // An orderly quit is no failure.
    EXPECT_EQ(run.wrapper().out().find("ERROR"), std::string::npos) << run.wrapper().out();

    // The database file alone holds the meeting, as a copy or a backup of it takes it: the
    // journal was moved into it and removed at the quit.
    EXPECT_FALSE(std::filesystem::exists(data / "velmo_quint.db-wal"));
    const std::filesystem::path copy = temp / "copy";
    std::filesystem::create_directory(copy);
    std::filesystem::copy_file(data / "velmo_quint.db", copy / "velmo_quint.db");
    const auto copied = only_meeting(copy);
    ASSERT_TRUE(copied) << "the copied file does not hold exactly the one meeting";
    EXPECT_EQ(copied->id, meeting->id);
    EXPECT_EQ(copied->status, "interrupted");

    // What the next start does first.
    {
        auto store = data::Repository::open(data / "velmo_quint.db");
        ASSERT_TRUE(store) << store.error();
        recording::recover_interrupted(**store, data);
    }
    meeting = only_meeting(data);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, "interrupted");
    // What the detail shows names the action it offers, whether the recording ended within the
    // quit's wait or the next start found it still running.
    ASSERT_TRUE(meeting->last_error);
    EXPECT_TRUE(meeting->last_error->ends_with(": choose Retry saved audio to transcribe it.")) << *meeting->last_error;
    ASSERT_TRUE(meeting->audio_path);
    EXPECT_EQ(std::filesystem::path(*meeting->audio_path), audio);
    std::error_code error;
    EXPECT_GT(std::filesystem::file_size(audio, error), kOneSecondOfAudio) << error.message();
}

INSTANTIATE_TEST_SUITE_P(Ways, DesktopRecordingQuit,
                         ::testing::Values(Quit::TerminationSignal, Quit::ControlQ, Quit::CloseWithoutTrayHost),
                         [](const ::testing::TestParamInfo<Quit>& info) {
                             switch (info.param) {
                                 case Quit::TerminationSignal: return "TerminationSignal";
                                 case Quit::ControlQ: return "ControlQ";
                                 case Quit::CloseWithoutTrayHost: return "CloseWithoutTrayHost";
                             }
                             return "Unknown";
                         });

}  // namespace
}  // namespace quorla::app

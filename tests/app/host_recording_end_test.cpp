// The test host recording while the system stops it: a quit (SIGTERM) stores the meeting's
// final state before the process ends, and a frozen process (SIGSTOP) loses none of the audio
// its sources kept for it meanwhile.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "data/repository.h"
#include "host/scripted_audio.h"
#include "host_process.h"
#include "support/temp_dir.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kRate = 16'000;

std::optional<data::Session> only_meeting(const std::filesystem::path& data_dir) {
    auto store = data::Repository::open(data_dir / "velmo_quint.db");
    if (!store) return std::nullopt;
    auto meetings = (*store)->get_sessions();
    if (!meetings || meetings->size() != 1) return std::nullopt;
    return meetings->front();
}

// A data folder whose selected speech model is present, and the host on it.
Result<std::unique_ptr<HostProcess>> start_host(const std::filesystem::path& data_dir, const std::string& audio) {
    std::filesystem::create_directories(data_dir / "models");
    std::filesystem::copy_file(std::string(QUORLA_FIXTURE_DIR) + "/ggml-fixture-tiny.bin",
                               data_dir / "models" / "ggml-tiny.bin");
    TRY_ASSIGN(auto host, HostProcess::start(data_dir, {}, {audio}));
    TRY_ASSIGN(auto settings, host->invoke("get_settings"));
    settings["model"] = "Tiny";
    // Without live captions: loading their model on a busy machine can outlast the quit's wait.
    settings["live_transcription"] = false;
    TRY(host->invoke("update_settings", {{"settings", settings}}));
    return host;
}

// SIGTERM during a recording, as the system's quit sends it: once the host has ended, the
// meeting already reads interrupted with its end time and audio, before any recovery ran.
TEST(HostRecordingEnd, QuitDuringARecordingStoresTheFinalStateBeforeTheProcessEnds) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TempDir temp;
        const auto data_dir = temp / "data";
        auto host = start_host(data_dir, "--scripted-audio");
        ASSERT_TRUE(host) << host.error();
        auto started = (*host)->invoke("start_recording", {{"audioSource", "both"}});
        ASSERT_TRUE(started) << started.error();
        std::this_thread::sleep_for(1200ms);

        (*host)->process().signal(SIGTERM);
        const auto status = (*host)->process().wait(20s);
        ASSERT_TRUE(status) << "the host did not quit";
        EXPECT_EQ(*status, 0) << (*host)->process().err();

        const auto meeting = only_meeting(data_dir);
        ASSERT_TRUE(meeting);
        EXPECT_EQ(meeting->status, "interrupted") << (*host)->process().out();
        EXPECT_EQ(meeting->last_error, "Audio saved. Recover this recording after reopening the app.");
        EXPECT_TRUE(meeting->ended_at);
        ASSERT_TRUE(meeting->audio_path);
        EXPECT_TRUE(std::filesystem::exists(*meeting->audio_path));
    }
}

// One channel of a recording file (68-byte header, frames of two 32-bit floats).
std::vector<float> read_channel(const std::filesystem::path& path, int channel) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(68);
    std::vector<float> out;
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) out.push_back(frame[channel]);
    return out;
}

// The whole host stopped (SIGSTOP) for 1 s and then for 2 s while both scripted sources play
// without a break: when it runs again, the sources hand over what they kept meanwhile. The file
// holds every sample each source played, each at its own place: from the source's first
// sample on, the channel is exactly the source's sound, without a gap or a shift.
TEST(HostRecordingEnd, AFrozenProcessLosesNoDeliveredAudio) {
    TempDir temp;
    const auto data_dir = temp / "data";
    auto host = start_host(data_dir, "--scripted-audio");
    ASSERT_TRUE(host) << host.error();
    auto started = (*host)->invoke("start_recording", {{"audioSource", "both"}});
    ASSERT_TRUE(started) << started.error();
    std::this_thread::sleep_for(1500ms);
    for (auto stall : {1000ms, 2000ms}) {
        (*host)->process().signal(SIGSTOP);
        std::this_thread::sleep_for(stall);
        (*host)->process().signal(SIGCONT);
        std::this_thread::sleep_for(1500ms);
    }
    (*host)->process().signal(SIGTERM);
    const auto status = (*host)->process().wait(20s);
    ASSERT_TRUE(status) << "the host did not quit";
    ASSERT_EQ(*status, 0) << (*host)->process().out();

    const auto meeting = only_meeting(data_dir);
    ASSERT_TRUE(meeting && meeting->audio_path);
    struct Channel {
        const char* name;
        double tone;
        unsigned seed;
    };
    for (int channel : {0, 1}) {
        const Channel c = channel == 0 ? Channel{"microphone", testhost::kMicrophoneTone, testhost::kMicrophoneSeed}
                                       : Channel{"system audio", testhost::kSystemTone, testhost::kSystemSeed};
        SCOPED_TRACE(c.name);
        const auto recorded = read_channel(*meeting->audio_path, channel);
        const auto first = std::ranges::find_if(recorded, [](float s) { return s != 0.0f; }) - recorded.begin();
        // About 7.5 s recorded; the last 100 ms may lie past what the sources handed over at the quit.
        ASSERT_GT(recorded.size(), static_cast<std::size_t>(first + 6 * kRate)) << "first sound at " << first;
        const std::size_t compared = recorded.size() - first - kRate / 10;
        const auto played = testhost::ScriptedSignal(c.tone, c.seed).next(compared);
        for (std::size_t n = 0; n < compared; ++n)
            ASSERT_EQ(recorded[first + n], played[n]) << "frame " << first + n << " is not the source's sample " << n;
    }
}

}  // namespace
}  // namespace quorla::testing

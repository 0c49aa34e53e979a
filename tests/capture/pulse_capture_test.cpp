// Capture against a real sound server, each case on a private PulseAudio and on a private
// PipeWire session, with a null sink fed by paplay.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture/capture_manager.h"
#include "capture/sound_server_fixture.h"
#include "core/sample_rate.h"
#include "platform/linux/pulse_system_audio_source.h"
#include "support/piped_process.h"
#include "support/poll.h"
#include "support/pulse_server.h"

namespace quorla::capture {
namespace {

using namespace std::chrono_literals;
using data::AudioSource;
using testing::ChildProcess;
using testing::PulseServer;
using testing::SoundServerKind;

struct Captured {
    std::vector<float> loud;  // the samples of buffers that carried sound, in order
    std::size_t buffers = 0;
    // Every buffer starts over less than 100 ms of the previous one's end: a buffer goes back
    // over its predecessor only where the stream learnt it was heard earlier, which in a
    // stream's first second may reach back past a short predecessor's start.
    bool ordered = true;
};

// Receives until half a second of sound arrived from `source` or hang_guard(`limit`) passed;
// the caller checks how much arrived.
Captured collect(const CaptureReceiver& receiver, CaptureSource source, std::chrono::seconds limit) {
    Captured captured;
    std::uint64_t previous_end = 0;
    // One message a look; the sound is kept as it comes.
    auto receive = [&] {
        auto message = receiver.recv_for(50ms);
        auto* buffer = message ? std::get_if<AudioBuffer>(&*message) : nullptr;
        if (!buffer) return;
        EXPECT_EQ(buffer->source, source);
        ++captured.buffers;
        const bool first = captured.buffers == 1;
        captured.ordered = captured.ordered && (first || buffer->start + 1'600 > previous_end);
        previous_end = buffer->start + buffer->samples.size();
        float peak = 0;
        for (float s : buffer->samples) peak = std::max(peak, std::abs(s));
        if (peak > 0.05f) captured.loud.insert(captured.loud.end(), buffer->samples.begin(), buffer->samples.end());
    };
    (void)quorla::testing::poll_until(
        [&] {
            receive();
            return captured.loud.size() >= 8'000;
        },
        limit);
    return captured;
}

// The frequency of a tone at 16 kHz: the median over stretches of 50 ms, each from its rising
// zero crossings. A crossing counts only once the signal went below -0.1 since the last one, so
// low noise around the tone (a server may hand over the tone's first buffer with the silence
// before it) adds none, and a stretch broken by a move between outputs is outvoted.
double tone_frequency(const std::vector<float>& samples) {
    constexpr std::size_t kStretch = 800;
    std::vector<double> estimates;
    for (std::size_t from = 0; from + kStretch <= samples.size(); from += kStretch) {
        std::size_t rising = 0;
        std::size_t first = 0;
        std::size_t last = 0;
        bool armed = false;
        for (std::size_t i = from; i < from + kStretch; ++i) {
            if (samples[i] < -0.1f) armed = true;
            if (!armed || samples[i] < 0) continue;
            armed = false;
            if (rising++ == 0) first = i;
            last = i;
        }
        if (rising >= 2)
            estimates.push_back(static_cast<double>(rising - 1) * kSampleRate / static_cast<double>(last - first));
    }
    if (estimates.empty()) return 0.0;
    std::ranges::nth_element(estimates, estimates.begin() + static_cast<std::ptrdiff_t>(estimates.size() / 2));
    return estimates[estimates.size() / 2];
}

class PulseCaptureTest : public testing::SoundServerTest {
protected:
    void SetUp() override {
        SoundServerTest::SetUp();
        tone = sound("tone.wav", {"synth", "4", "sine", "440", "vol", "0.5"}, {"-r", "48000", "-c", "2", "-b", "16"});
    }

    std::filesystem::path tone;
};

INSTANTIATE_TEST_SUITE_P(Servers, PulseCaptureTest, ::testing::ValuesIn(testing::kSoundServers),
                         testing::server_case_name);

TEST_P(PulseCaptureTest, SystemAudioCapturesWhatThePlayerPlaysAtSixteenKilohertzMono) {
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::SystemAudio);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->device_name, "System Audio (microphone excluded)");

    ChildProcess player = testing::play_sound(tone);
    const Captured captured = collect(started->receiver, CaptureSource::SystemAudio, 5s);
    player.terminate();
    ASSERT_TRUE(manager.stop());

    ASSERT_GE(captured.loud.size(), 8'000u)
        << "no sound arrived from the monitor in " << captured.buffers << " buffers";
    EXPECT_TRUE(captured.ordered);
    EXPECT_NEAR(tone_frequency(captured.loud), 440.0, 25.0);
}

TEST_P(PulseCaptureTest, MicrophoneIsTheDefaultSourceConvertedToSixteenKilohertz) {
    // A 48 kHz, 16-bit stereo source that hears the null sink: the microphone's whole path
    // (16-bit samples, downmix, converter) runs on it.
    ASSERT_TRUE(server->add_microphone("quorla_test_mic", "Test_Microphone", "quorla_test_sink.monitor",
                                       {"format=s16le", "rate=48000", "channels=2"}));
    ASSERT_TRUE(server->set_default_source("quorla_test_mic"));

    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::Microphone);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->device_name, "Test_Microphone");

    ChildProcess player = testing::play_sound(tone);
    const Captured captured = collect(started->receiver, CaptureSource::Microphone, 5s);
    player.terminate();
    ASSERT_GE(captured.loud.size(), 8'000u)
        << "no sound arrived from the microphone in " << captured.buffers << " buffers";
    EXPECT_TRUE(captured.ordered);
    EXPECT_NEAR(tone_frequency(captured.loud), 440.0, 25.0);

    // Selecting another input moves the recording to it within about a second.
    ASSERT_TRUE(server->add_microphone("quorla_test_headset", "Test_Headset"));
    ASSERT_TRUE(server->set_default_source("quorla_test_headset"));
    std::optional<AudioDeviceInfo> change;
    std::string refused;
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            auto refreshed = manager.refresh_input();
            if (!refreshed) refused = refreshed.error();
            if (refreshed) change = *refreshed;
            return !refused.empty() || change.has_value();
        },
        4s, [] { return std::string("no changed description"); }, 50ms));
    EXPECT_EQ(refused, "");
    EXPECT_EQ(change, (AudioDeviceInfo{"Test_Headset", "microphone", std::nullopt}));
    ASSERT_TRUE(manager.stop());
}

// Waits for the manager's next changed description (up to hang_guard(`limit`)).
std::optional<AudioDeviceInfo> next_description(CaptureManager& manager, std::chrono::seconds limit) {
    std::optional<AudioDeviceInfo> changed;
    bool refused = false;
    (void)quorla::testing::poll_until(
        [&] {
            auto refreshed = manager.refresh_input();
            if (!refreshed) {
                ADD_FAILURE() << refreshed.error();
                refused = true;
            } else if (*refreshed) {
                changed = *refreshed;
            }
            return refused || changed.has_value();
        },
        limit, [] { return std::string("no changed description"); }, 20ms);
    return changed;
}

// The user switches the output to a headset during the recording: what the headset plays is
// recorded. When every output goes away a warning says so, and a new output is followed.
TEST_P(PulseCaptureTest, SystemAudioFollowsTheDefaultOutput) {
    // Without PipeWire's stand-in output, so that the session can have none.
    start_server({.dummy_output = false});
    ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=quorla_test_headset",
                               "sink_properties=device.description=Test_Headset"}));
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::SystemAudio);
    ASSERT_TRUE(started) << started.error();

    ASSERT_TRUE(server->set_default_sink("quorla_test_headset"));
    ChildProcess player = testing::play_sound(tone, "quorla_test_headset");
    const Captured captured = collect(started->receiver, CaptureSource::SystemAudio, 8s);
    player.terminate();
    ASSERT_GE(captured.loud.size(), 8'000u) << "the headset's sound was not recorded";
    EXPECT_TRUE(captured.ordered);
    EXPECT_NEAR(tone_frequency(captured.loud), 440.0, 25.0);
    // The headset's sound arrived: the switch's warning, if it was seen, is gone.
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            (void)manager.refresh_input();
            return manager.device_info().warning == std::nullopt;
        },
        5s, [&] { return manager.device_info().warning.value_or(""); }));

    // Every output goes away.
    ASSERT_TRUE(server->pactl({"unload-module", "module-null-sink"}));
    auto lost = next_description(manager, 5s);
    ASSERT_TRUE(lost) << "no warning while nothing can be recorded";
    ASSERT_TRUE(lost->warning);
    // The recording's only source is lost.
    EXPECT_TRUE(lost->warning->starts_with(
        "Nothing is being recorded. System audio unavailable. Waiting for an audio output to record: "))
        << *lost->warning;

    // A new output comes: it is recorded, and the warning goes.
    ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=quorla_test_dock"}));
    ASSERT_TRUE(server->set_default_sink("quorla_test_dock"));
    // Until the dock's first sound the switch to it is said.
    ChildProcess again = testing::play_sound(tone, "quorla_test_dock");
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            (void)manager.refresh_input();
            return manager.device_info().warning == std::nullopt;
        },
        5s, [&] { return manager.device_info().warning.value_or(""); }));
    const Captured after = collect(started->receiver, CaptureSource::SystemAudio, 8s);
    again.terminate();
    EXPECT_GE(after.loud.size(), 8'000u) << "the new output's sound was not recorded";
    EXPECT_TRUE(after.ordered);
    ASSERT_TRUE(manager.stop());
}

// What a capture heard over some time: where its loud buffers lie on the timeline, and every
// warning the manager gave meanwhile.
struct Heard {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> loud;  // [start, end) of buffers with sound
    std::vector<std::string> warnings;
};

void listen(CaptureManager& manager, const CaptureReceiver& receiver, Heard& heard, std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto refreshed = manager.refresh_input(); refreshed && *refreshed && (*refreshed)->warning)
            heard.warnings.push_back(*(*refreshed)->warning);
        auto message = receiver.recv_for(20ms);
        auto* buffer = message ? std::get_if<AudioBuffer>(&*message) : nullptr;
        if (!buffer) continue;
        float peak = 0;
        for (float s : buffer->samples) peak = std::max(peak, std::abs(s));
        if (peak > 0.05f) heard.loud.emplace_back(buffer->start, buffer->start + buffer->samples.size());
    }
}

// The longest stretch of [from, to) that no loud buffer covers.
std::uint64_t longest_quiet(const Heard& heard, std::uint64_t from, std::uint64_t to) {
    std::uint64_t covered = from;
    std::uint64_t longest = 0;
    auto loud = heard.loud;
    std::ranges::sort(loud);
    for (const auto& [start, end] : loud) {
        if (end <= covered || start >= to) continue;
        if (start > covered) longest = std::max(longest, start - covered);
        covered = std::max(covered, end);
    }
    return std::max(longest, to > covered ? to - covered : 0);
}

// The default output is suspended for a second while a player plays into it, then resumed:
// the sound is back within a second of the resume, and while it is lost the warning says so.
TEST_P(PulseCaptureTest, SystemAudioComesBackAfterTheOutputWasSuspended) {
    const auto long_tone =
        sound("long_tone.wav", {"synth", "20", "sine", "440", "vol", "0.5"}, {"-r", "16000", "-c", "1"});
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::SystemAudio);
    ASSERT_TRUE(started) << started.error();
    ChildProcess player = testing::play_sound(long_tone);

    Heard heard;
    ASSERT_TRUE(quorla::testing::poll_until(
        [&] {
            listen(manager, started->receiver, heard, 100ms);
            return heard.loud.size() >= 25;
        },
        8s, [&] { return std::to_string(heard.loud.size()) + " loud buffers"; }))
        << "no sound before the suspension";

    const std::uint64_t suspended_at = manager.clock()->samples_now();
    ASSERT_TRUE(server->pactl({"suspend-sink", "quorla_test_sink", "1"}));
    listen(manager, started->receiver, heard, 1200ms);
    ASSERT_TRUE(server->pactl({"suspend-sink", "quorla_test_sink", "0"}));
    const std::uint64_t resumed_at = manager.clock()->samples_now();
    listen(manager, started->receiver, heard, 2000ms);

    // The last half second of listening may still be on its way.
    EXPECT_LT(longest_quiet(heard, resumed_at, resumed_at + 24'000), 16'000u)
        << "the sound was not back within a second of the resume";
    EXPECT_LT(longest_quiet(heard, resumed_at + 16'000, resumed_at + 24'000), 1'600u) << "the sound did not stay";
    const std::uint64_t lost = longest_quiet(heard, suspended_at, resumed_at);
    if (lost > 4'000) {
        ASSERT_FALSE(heard.warnings.empty()) << lost / 16 << " ms without sound and no warning";
        EXPECT_TRUE(heard.warnings.front().starts_with(
            "Nothing is being recorded. System audio unavailable. Waiting for an audio output to record: "))
            << heard.warnings.front();
    }
    // Once the sound is back, so is the all-clear.
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            (void)manager.refresh_input();
            return manager.device_info().warning == std::nullopt;
        },
        3s, [&] { return manager.device_info().warning.value_or(""); }));
    player.terminate();
    ASSERT_TRUE(manager.stop());
}

// PipeWire's default configuration adds a "Dummy Output" once the last output is gone. Players
// then play into it, so the capture follows it, with no warning.
TEST(PipeWireCaptureTest, WhenTheLastOutputGoesTheDummyOutputIsRecorded) {
    auto server = PulseServer::start(SoundServerKind::PipeWire);
    ASSERT_TRUE(server) << server.error();
    const auto tone = (*server)->folder() / "tone.wav";
    // As long as the wait below: on a busy machine the move to the stand-in output can take
    // seconds, and the tone must still be playing when the capture gets there.
    ASSERT_NO_FATAL_FAILURE(
        testing::make_sound(tone, {"synth", "10", "sine", "440", "vol", "0.5"}, {"-r", "16000", "-c", "1"}));
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::SystemAudio);
    ASSERT_TRUE(started) << started.error();

    ASSERT_TRUE((*server)->pactl({"unload-module", "module-null-sink"}));
    ASSERT_TRUE((*server)->wait_for_default_sink("auto_null"));
    const auto player_log = (*server)->folder() / "paplay.log";
    auto player = ChildProcess::spawn({"paplay", tone.string()}, {}, player_log);
    ASSERT_TRUE(player) << player.error();
    const Captured captured = collect(started->receiver, CaptureSource::SystemAudio, 10s);
    // What the server and the player saw, for a run where too little was heard.
    auto report = [&] {
        const std::optional<int> player_ended = player->exit_status();
        std::string text =
            std::to_string(captured.buffers) + " buffers; the player " +
            (player_ended ? "ended with " + std::to_string(*player_ended) : std::string("still played")) +
            "; the capture's warning: " + manager.device_info().warning.value_or("none");
        for (const char* what : {"sinks", "sources", "sink-inputs", "source-outputs"}) {
            auto listed = (*server)->pactl_output({"list", "short", what});
            text += std::string("\n") + what + ":\n" + (listed ? *listed : listed.error());
        }
        std::ifstream log(player_log);
        text += "\nplayer: " + std::string(std::istreambuf_iterator<char>(log), {});
        return text;
    };
    const std::string seen = captured.loud.size() < 8'000 ? report() : std::string();
    player->terminate();
    EXPECT_GE(captured.loud.size(), 8'000u) << "what played into the stand-in output was not recorded: " << seen;
    EXPECT_EQ(manager.device_info().warning, std::nullopt);
    ASSERT_TRUE(manager.stop());
}

TEST_P(PulseCaptureTest, MonitorAsDefaultSourceIsNoMicrophone) {
    // The null sink's monitor is the server's default source here: what the machine plays
    // must not be recorded as the microphone.
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::Microphone);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              "Microphone unavailable. Reconnecting to the computer’s selected input: No input device available");
}

// Meeting audio stands and falls with the sound server: the source answers while a server
// runs, not once it has gone, and again once a new one runs.
TEST_P(PulseCaptureTest, TheSourceAnswersOnlyWhileASoundServerRuns) {
    auto source = platform::make_pulse_system_audio_source();
    EXPECT_TRUE(source->service_answers());
    server.reset();
    EXPECT_TRUE(quorla::testing::poll_until([&] { return !source->service_answers(); }, 10s));
    ASSERT_NO_FATAL_FAILURE(start_server({}));
    EXPECT_TRUE(quorla::testing::poll_until([&] { return source->service_answers(); }, 10s));
}

TEST(PulseUnreachableTest, StartingCaptureSaysTheSoundServerCannotBeReached) {
    quorla::testing::TempDir dir;
    setenv("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str(), 1);
    setenv("PULSE_COOKIE", (dir / "cookie").c_str(), 1);

    const std::string said =
        "No sound server answers on this computer (Connection refused). Start PulseAudio or "
        "PipeWire, then start the recording again.";

    CaptureManager manager(testing::linux_capture_platform());
    auto system = manager.start_capture(AudioSource::SystemAudio);
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error(), said);

    auto microphone = manager.start_capture(AudioSource::Microphone);
    ASSERT_FALSE(microphone);
    EXPECT_EQ(microphone.error(), said);
    EXPECT_FALSE(platform::make_pulse_system_audio_source()->service_answers());
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_COOKIE");
}

TEST(PulseLibraryTest, WithoutTheClientLibraryAProgramStartsAndEachQuestionSaysWhy) {
    // The loader finds an empty file first: a program linked to the library would not start.
    quorla::testing::TempDir dir;
    std::ofstream(dir / "libpulse.so.0").close();
    std::filesystem::create_directory(dir / "data");
    const std::string reason =
        "Could not connect to the sound server (PulseAudio or PipeWire): "
        "could not load libpulse.so.0: " +
        (dir / "libpulse.so.0").string() + ": file too short";

    auto finished =
        quorla::testing::PipedProcess::run({QUORLA_SOUND_SERVER_CHILD}, "",
                                           {.environment = {{"LD_LIBRARY_PATH", dir.path().string()},
                                                            {"VELMO_QUINT_DATA_DIR", (dir / "data").string()},
                                                            {"PULSE_SERVER", "unix:" + (dir / "no-server").string()}}},
                                           30s);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->status, 0) << finished->err;
    EXPECT_EQ(finished->out,
              "microphone: " + reason + "\n" + "system audio: " + reason + "\n" + "playing or recording: unknown\n");
}

}  // namespace
}  // namespace quorla::capture

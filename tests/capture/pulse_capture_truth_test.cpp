// What a capture on a real sound server says about what it hears, each case on a private
// PulseAudio and on a private PipeWire session: digital silence from a player is no loss, a
// muted output is one for as long as it is muted, sound played into an output that is not
// recorded is said, and the microphone and the system audio of the same sound lie together.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_manager.h"
#include "capture/sound_server_fixture.h"
#include "support/poll.h"
#include "support/pulse_server.h"

namespace quorla::capture {
namespace {

using namespace std::chrono_literals;
using data::AudioSource;
using testing::ChildProcess;
using testing::PulseServer;
using testing::SoundServerKind;

constexpr std::int64_t kRate = 16'000;
constexpr char kLostPrefix[] = "System audio unavailable. Waiting for an audio output to record: ";

// Both channels as the timeline has them, and every warning the manager gave meanwhile.
struct Heard {
    std::vector<float> channel[2];
    std::vector<std::string> warnings;

    void place(const AudioBuffer& buffer) {
        auto& samples = channel[buffer.source == CaptureSource::Microphone ? 0 : 1];
        if (samples.size() < buffer.start + buffer.samples.size()) samples.resize(buffer.start + buffer.samples.size());
        std::ranges::copy(buffer.samples, samples.begin() + static_cast<std::ptrdiff_t>(buffer.start));
    }
};

void listen(CaptureManager& manager, const CaptureReceiver& receiver, Heard& heard, std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        auto refreshed = manager.refresh_input();
        EXPECT_TRUE(refreshed) << refreshed.error();
        if (refreshed && *refreshed && (*refreshed)->warning) heard.warnings.push_back(*(*refreshed)->warning);
        auto message = receiver.recv_for(10ms);
        if (auto* buffer = message ? std::get_if<AudioBuffer>(&*message) : nullptr) heard.place(*buffer);
    }
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += "\n  " + text;
    return out;
}

class PulseCaptureTruthTest : public testing::SoundServerTest {};

INSTANTIATE_TEST_SUITE_P(Servers, PulseCaptureTruthTest, ::testing::ValuesIn(testing::kSoundServers),
                         testing::server_case_name);

// Positions where a burst begins: a loud sample with no loud one in the second before it.
std::vector<std::int64_t> onsets(const std::vector<float>& samples) {
    std::vector<std::int64_t> found;
    std::int64_t last_loud = -kRate;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= 0.05f) continue;
        const auto at = static_cast<std::int64_t>(i);
        if (at - last_loud >= kRate) found.push_back(at);
        last_loud = at;
    }
    return found;
}

// A player that speaks in bursts with six three-second pauses of exact zeros: no warning, and
// every burst lies where the player put it (one steady placement, so no stream was reopened).
TEST_P(PulseCaptureTruthTest, DigitalSilenceFromAPlayerIsNoLoss) {
    // Float samples, so that the pauses reach the output as exact zeros.
    const auto burst = sound("burst.wav", {"synth", "0.5", "sine", "440", "vol", "0.5", "pad", "0", "3"},
                             {"-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32"});
    const auto bursts = dir / "bursts.wav";
    ASSERT_TRUE(testing::run_command({"sox", burst.string(), bursts.string(), "repeat", "6"}));
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::SystemAudio);
    ASSERT_TRUE(started) << started.error();
    ChildProcess player = testing::play_sound(bursts, "quorla_test_sink");

    Heard heard;
    listen(manager, started->receiver, heard, 27s);
    player.terminate();
    ASSERT_TRUE(manager.stop());

    EXPECT_TRUE(heard.warnings.empty()) << "warned of digital silence:" << joined(heard.warnings);
    const auto found = onsets(heard.channel[1]);
    ASSERT_GE(found.size(), 5u) << "too few bursts recorded";
    // The bursts are 3.5 s apart in what the player sends. The first is left out: a player's
    // first sound reaches an idle output late.
    std::vector<std::int64_t> offsets;
    for (std::size_t k = 2; k < found.size(); ++k)
        offsets.push_back(found[k] - found[1] - static_cast<std::int64_t>(k - 1) * 56'000);
    std::ostringstream seen;
    for (auto offset : offsets) seen << " " << offset / 16.0 << " ms";
    for (auto offset : offsets) EXPECT_LE(std::abs(offset), 80) << "bursts placed apart by:" << seen.str();
}

// A muted output loses what plays into it: the warning holds for as long as it is muted and
// goes when it is unmuted.
TEST_P(PulseCaptureTruthTest, AMutedOutputKeepsItsWarningWhileMuted) {
    const auto tone = sound("tone.wav", {"synth", "20", "sine", "440", "vol", "0.5"});
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::SystemAudio);
    ASSERT_TRUE(started) << started.error();
    ChildProcess player = testing::play_sound(tone, "quorla_test_sink");
    Heard heard;
    listen(manager, started->receiver, heard, 3s);

    ASSERT_TRUE(server->pactl({"set-sink-mute", "quorla_test_sink", "1"}));
    // The recording's only source is lost.
    const std::string muted = std::string("Nothing is being recorded. ") + kLostPrefix + "The audio output is muted.";
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            listen(manager, started->receiver, heard, 20ms);
            return manager.device_info().warning == muted;
        },
        2s, [&] { return manager.device_info().warning.value_or("no warning"); }));
    for (int look = 0; look < 40; ++look) {
        listen(manager, started->receiver, heard, 100ms);
        ASSERT_EQ(manager.device_info().warning, muted) << "after " << look * 100 << " ms muted";
        EXPECT_TRUE(manager.device_info().system_audio_lost);
    }

    ASSERT_TRUE(server->pactl({"set-sink-mute", "quorla_test_sink", "0"}));
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            listen(manager, started->receiver, heard, 20ms);
            return manager.device_info().warning == std::nullopt;
        },
        2s, [&] { return manager.device_info().warning.value_or("no warning"); }));
    player.terminate();
    ASSERT_TRUE(manager.stop());
}

// A headset is the default output while the meeting app plays on the speakers: the capture
// records the default, and within two seconds says where the sound plays instead. Once the app
// moves to the headset, the warning goes.
TEST_P(PulseCaptureTruthTest, SoundOnAnOutputThatIsNotRecordedIsSaid) {
    const auto tone = sound("tone.wav", {"synth", "20", "sine", "440", "vol", "0.5"});
    ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=quorla_test_headset",
                               "sink_properties=device.description=Test_Headset"}));
    ASSERT_TRUE(server->set_default_sink("quorla_test_headset"));
    // A microphone that records: the warning is the meeting audio's alone.
    ASSERT_TRUE(server->add_microphone("quorla_test_mic", "Test_Microphone", "quorla_test_headset.monitor"));
    ASSERT_TRUE(server->set_default_source("quorla_test_mic"));
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::Automatic);
    ASSERT_TRUE(started) << started.error();
    Heard heard;
    listen(manager, started->receiver, heard, 1s);
    const auto unwarned = manager.device_info().warning;
    EXPECT_EQ(unwarned, std::nullopt);

    ChildProcess player = testing::play_sound(tone, "quorla_test_sink");
    const std::string said =
        std::string(kLostPrefix) + "Sound plays on “Test_Speakers”, which is not the output being recorded.";
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            listen(manager, started->receiver, heard, 20ms);
            return manager.device_info().warning == said;
        },
        2s, [&] { return manager.device_info().warning.value_or("no warning"); }));
    EXPECT_TRUE(manager.device_info().system_audio_lost);

    auto inputs = server->pactl_output({"list", "short", "sink-inputs"});
    ASSERT_TRUE(inputs) << inputs.error();
    ASSERT_TRUE(server->pactl({"move-sink-input", inputs->substr(0, inputs->find('\t')), "quorla_test_headset"}));
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            listen(manager, started->receiver, heard, 20ms);
            return manager.device_info().warning == unwarned;
        },
        3s, [&] { return manager.device_info().warning.value_or("no warning"); }));
    player.terminate();
    ASSERT_TRUE(manager.stop());
}

// The lag (in samples) at which `b` best matches `a` over [from, from + length), within
// ±max_lag; with its normalised correlation.
std::pair<std::int64_t, double> best_lag(const std::vector<float>& a, const std::vector<float>& b, std::int64_t from,
                                         std::int64_t length, std::int64_t max_lag) {
    std::pair<std::int64_t, double> best{0, 0.0};
    for (std::int64_t lag = -max_lag; lag <= max_lag; ++lag) {
        if (from + lag < 0 || from + lag + length > static_cast<std::int64_t>(b.size())) continue;
        double dot = 0.0, ea = 0.0, eb = 0.0;
        for (std::int64_t i = 0; i < length; ++i) {
            const double x = a[from + i];
            const double y = b[from + lag + i];
            dot += x * y;
            ea += x * x;
            eb += y * y;
        }
        if (ea > 0 && eb > 0 && dot / std::sqrt(ea * eb) > best.second) best = {lag, dot / std::sqrt(ea * eb)};
    }
    return best;
}

// The first position from which both channels hold sound for `length` samples.
std::optional<std::int64_t> both_sound_from(const Heard& heard, std::int64_t from, std::int64_t length) {
    const auto end = static_cast<std::int64_t>(std::min(heard.channel[0].size(), heard.channel[1].size()));
    for (std::int64_t at = from; at + length < end; at += kRate / 10) {
        bool loud = true;
        for (int c : {0, 1}) {
            double energy = 0.0;
            for (std::int64_t i = at; i < at + length; ++i) energy += double(heard.channel[c][i]) * heard.channel[c][i];
            loud = loud && energy / static_cast<double>(length) > 1e-3;
        }
        if (loud) return at;
    }
    return std::nullopt;
}

// The echo microphone: a source that hears the default output's monitor at 44.1 or 48 kHz.
// The same noise reaches both channels, and they lie together before and after the output
// changes (the microphone then hears the new output). The test prints where.
class EchoMicrophonePlacement
    : public ::testing::TestWithParam<std::tuple<SoundServerKind, int>> {};

INSTANTIATE_TEST_SUITE_P(Servers, EchoMicrophonePlacement,
                         ::testing::Combine(::testing::ValuesIn(testing::kSoundServers), ::testing::Values(44'100, 48'000)),
                         [](const auto& info) {
                             return std::string(testing::name_of(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST_P(EchoMicrophonePlacement, BothChannelsLieTogetherThroughASwitch) {
    const auto [kind, rate] = GetParam();
    auto started_server = PulseServer::start(kind);
    ASSERT_TRUE(started_server) << started_server.error();
    auto& server = **started_server;
    const auto noise = server.folder() / "noise.wav";
    ASSERT_NO_FATAL_FAILURE(testing::make_sound(noise, {"synth", "30", "whitenoise", "vol", "0.3", "lowpass", "3000"}));
    const std::string rate_argument = "rate=" + std::to_string(rate);
    ASSERT_TRUE(server.add_microphone("quorla_test_mic", "Test_Microphone", "quorla_test_sink.monitor", {rate_argument}));
    ASSERT_TRUE(server.set_default_source("quorla_test_mic"));
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::Both);
    ASSERT_TRUE(started) << started.error();
    ChildProcess player = testing::play_sound(noise, "quorla_test_sink");

    Heard heard;
    auto lag_now = [&](const char* when) -> std::optional<double> {
        const auto from = static_cast<std::int64_t>(std::min(heard.channel[0].size(), heard.channel[1].size()));
        std::optional<std::int64_t> at;
        const auto deadline = std::chrono::steady_clock::now() + quorla::testing::hang_guard(10s);
        while (!at && std::chrono::steady_clock::now() < deadline) {
            listen(manager, started->receiver, heard, 500ms);
            at = both_sound_from(heard, from, kRate * 3 / 2);
        }
        if (!at) {
            ADD_FAILURE() << "no sound on both channels " << when;
            return std::nullopt;
        }
        // Leaves the first half second out: a channel may start with the sound of the old
        // stream or device, or a source that was idle may start late; so may a second more.
        std::pair<std::int64_t, double> found{0, 0.0};
        for (std::int64_t skip = kRate / 2; skip <= 2 * kRate && found.second <= 0.9; skip += kRate / 2) {
            while (static_cast<std::int64_t>(std::min(heard.channel[0].size(), heard.channel[1].size())) <
                       *at + skip + kRate + 6'400 &&
                   std::chrono::steady_clock::now() < deadline)
                listen(manager, started->receiver, heard, 200ms);
            found = std::max(found, best_lag(heard.channel[1], heard.channel[0], *at + skip, kRate, 6'400),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        }
        const auto [lag, correlation] = found;
        EXPECT_GT(correlation, 0.5) << "the channels do not hold the same sound " << when;
        const double ms = static_cast<double>(lag) / 16.0;
        std::cout << "[ placement ] " << testing::name_of(kind) << " at " << rate << " Hz " << when
                  << ": the microphone lies " << ms << " ms after the system audio (r = " << correlation << ")\n";
        // Within 20 ms. PulseAudio's virtual source holds the microphone's frames for a block
        // (50 ms here) before it sends them; that hold is taken off.
        EXPECT_LE(std::abs(lag), 320) << "the microphone lies " << ms << " ms off the system audio " << when;
        return ms;
    };
    (void)lag_now("before the switch");

    // A headset becomes the default output and the microphone hears it.
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=quorla_test_headset",
                              "sink_properties=device.description=Test_Headset"}));
    ASSERT_TRUE(server.add_microphone("quorla_test_headset_mic", "Test_Headset_Microphone",
                                      "quorla_test_headset.monitor", {rate_argument}));
    player.terminate();
    ASSERT_TRUE(server.set_default_sink("quorla_test_headset"));
    ASSERT_TRUE(server.set_default_source("quorla_test_headset_mic"));
    ChildProcess again = testing::play_sound(noise, "quorla_test_headset");
    (void)lag_now("after the switch");
    again.terminate();
    ASSERT_TRUE(manager.stop());
}

}  // namespace
}  // namespace quorla::capture

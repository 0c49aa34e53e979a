// What a capture on a real sound server says about what it hears, each case on a private
// PulseAudio and on a private PipeWire session: digital silence from a player is no loss, a
// muted output is one for as long as it is muted, sound played into an output that is not
// recorded is said, and the microphone and the system audio of the same sound lie together.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_manager.h"
#include "capture/noise_match.h"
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
    // Where buffers that blend into the frames they lie over begin, by channel.
    std::vector<std::int64_t> blends[2];

    void place(const AudioBuffer& buffer) {
        const int c = buffer.source == CaptureSource::Microphone ? 0 : 1;
        if (buffer.crossfade > 0) blends[c].push_back(static_cast<std::int64_t>(buffer.start));
        auto& samples = channel[c];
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

// PulseAudio's monitor hears what plays whatever the output went through: a player's digital
// silence across a change of the output (its volume) is kept, and nothing is said or reopened.
TEST_P(PulseCaptureTruthTest, DigitalSilenceAcrossAnOutputChangeIsNoLossOnPulseAudio) {
    if (GetParam() != SoundServerKind::PulseAudio) GTEST_SKIP() << "PipeWire's monitor may go stale on a change";
    const auto zeros = sound("zeros.wav", {"synth", "8", "sine", "440", "vol", "0"},
                             {"-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32"});
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::SystemAudio);
    ASSERT_TRUE(started) << started.error();
    ChildProcess player = testing::play_sound(zeros, "quorla_test_sink");
    Heard heard;
    listen(manager, started->receiver, heard, 2s);
    for (const char* volume : {"80%", "100%"}) {
        ASSERT_TRUE(server->pactl({"set-sink-volume", "quorla_test_sink", volume}));
        listen(manager, started->receiver, heard, 2s);
    }
    player.terminate();
    ASSERT_TRUE(manager.stop());
    EXPECT_TRUE(heard.warnings.empty()) << "warned of digital silence:" << joined(heard.warnings);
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

    // Unmuted, the same stream hears the output again: the warning goes, no other takes its
    // place, and the tone runs on without the break a reopened stream would leave.
    heard.warnings.clear();
    ASSERT_TRUE(server->pactl({"set-sink-mute", "quorla_test_sink", "0"}));
    const auto unmuted_at = static_cast<std::int64_t>(heard.channel[1].size());
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            listen(manager, started->receiver, heard, 20ms);
            return manager.device_info().warning == std::nullopt;
        },
        2s, [&] { return manager.device_info().warning.value_or("no warning"); }));
    listen(manager, started->receiver, heard, 3s);
    player.terminate();
    ASSERT_TRUE(manager.stop());
    for (const auto& warning : heard.warnings) EXPECT_EQ(warning, muted) << "after the unmute";
    const auto& system = heard.channel[1];
    auto back = std::find_if(system.begin() + unmuted_at, system.end(), [](float s) { return std::abs(s) > 0.05f; });
    ASSERT_NE(back, system.end()) << "no sound after the unmute";
    // Up to half a second before the end: the last buffers may still be on their way.
    const auto end = static_cast<std::int64_t>(system.size()) - kRate / 2;
    std::int64_t quiet = 0;
    std::int64_t longest = 0;
    for (auto at = back - system.begin(); at < end; ++at) {
        quiet = std::abs(system[at]) > 0.05f ? 0 : quiet + 1;
        longest = std::max(longest, quiet);
    }
    EXPECT_LT(longest, kRate / 50) << "the tone broke off for " << longest / 16 << " ms after the unmute";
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
    const std::string said = std::string(kLostPrefix) +
                             "Sound plays on “Test_Speakers”, which is not the output being recorded. To record it, "
                             "make that output the default in your desktop's sound settings.";
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            listen(manager, started->receiver, heard, 20ms);
            return manager.device_info().warning == said;
        },
        2s, [&] { return manager.device_info().warning.value_or("no warning"); }));
    EXPECT_TRUE(manager.device_info().system_audio_lost);

    auto inputs = server->pactl_output({"list", "short", "sink-inputs"});
    ASSERT_TRUE(inputs) << inputs.error();
    const auto moved = server->move_sink_input(inputs->substr(0, inputs->find('\t')), "quorla_test_headset");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            listen(manager, started->receiver, heard, 20ms);
            return manager.device_info().warning == unwarned;
        },
        3s, [&] { return manager.device_info().warning.value_or("no warning"); }));
    player.terminate();
    ASSERT_TRUE(manager.stop());
}

// The microphone is a feed output's monitor, played into by its own player; the meeting app
// started on the speakers while the headset is recorded. The warning names the speakers from
// the first and keeps naming them after the feed's player starts: what plays into the feed is
// the microphone's.
TEST_P(PulseCaptureTruthTest, AMeetingAppStartedElsewhereIsNamedNotTheMicrophoneFeed) {
    const auto tone = sound("tone.wav", {"synth", "20", "sine", "440", "vol", "0.5"});
    ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=quorla_test_headset",
                               "sink_properties=device.description=Test_Headset"}));
    ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=quorla_test_feed",
                               "sink_properties=device.description=MicFeed"}));
    ASSERT_TRUE(server->set_default_sink("quorla_test_headset"));
    ASSERT_TRUE(server->add_microphone("quorla_test_mic", "Test_Microphone", "quorla_test_feed.monitor"));
    ASSERT_TRUE(server->set_default_source("quorla_test_mic"));
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::Automatic);
    ASSERT_TRUE(started) << started.error();
    Heard heard;
    listen(manager, started->receiver, heard, 1s);

    ChildProcess meeting = testing::play_sound(tone, "quorla_test_sink");
    const std::string said = std::string(kLostPrefix) +
                             "Sound plays on “Test_Speakers”, which is not the output being recorded. To record it, "
                             "make that output the default in your desktop's sound settings.";
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            listen(manager, started->receiver, heard, 20ms);
            return manager.device_info().warning == said;
        },
        2s, [&] { return manager.device_info().warning.value_or("no warning"); }));

    ChildProcess voice = testing::play_sound(tone, "quorla_test_feed");
    for (int look = 0; look < 30; ++look) {
        listen(manager, started->receiver, heard, 100ms);
        ASSERT_EQ(manager.device_info().warning, said) << "after " << look * 100 << " ms of the feed's player";
    }
    voice.terminate();
    meeting.terminate();
    ASSERT_TRUE(manager.stop());
}

// Three outputs, two of them described alike. The meeting app plays on the recorded headset,
// another player starts on the third output, then the meeting app moves to the speakers: the
// warning names the speakers, the output the meeting app went to, by their own name as well.
TEST_P(PulseCaptureTruthTest, TheOutputNamedIsTheOneTheMeetingPlayerWentTo) {
    const auto tone = sound("tone.wav", {"synth", "30", "sine", "440", "vol", "0.5"});
    ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=quorla_test_headset",
                               "sink_properties=device.description=Test_Headset"}));
    ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=quorla_test_third",
                               "sink_properties=device.description=Test_Speakers"}));
    ASSERT_TRUE(server->set_default_sink("quorla_test_headset"));
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::SystemAudio);
    ASSERT_TRUE(started) << started.error();
    Heard heard;

    ChildProcess meeting = testing::play_sound(tone, "quorla_test_headset");
    std::string meeting_input;
    ASSERT_TRUE(quorla::testing::poll_until(
        [&] {
            auto inputs = server->pactl_output({"list", "short", "sink-inputs"});
            if (inputs && !inputs->empty()) meeting_input = inputs->substr(0, inputs->find('\t'));
            return !meeting_input.empty();
        },
        5s));
    // The capture looks at the headset's players at least once a second.
    listen(manager, started->receiver, heard, 3s);
    EXPECT_EQ(manager.device_info().warning, std::nullopt);

    ChildProcess other = testing::play_sound(tone, "quorla_test_third");
    // The other player is on the third output before the meeting app moves: a loaded server may
    // take a while to show it, and it is put there for certain.
    std::string other_input;
    ASSERT_TRUE(quorla::testing::poll_until(
        [&] {
            auto inputs = server->pactl_output({"list", "short", "sink-inputs"});
            if (!inputs) return false;
            std::istringstream lines(*inputs);
            for (std::string line; std::getline(lines, line);) {
                const std::string index = line.substr(0, line.find('\t'));
                if (!index.empty() && index != meeting_input) other_input = index;
            }
            return !other_input.empty();
        },
        5s));
    const auto other_moved = server->move_sink_input(other_input, "quorla_test_third");
    ASSERT_TRUE(other_moved) << other_moved.error();
    listen(manager, started->receiver, heard, 1s);
    const auto meeting_moved = server->move_sink_input(meeting_input, "quorla_test_sink");
    ASSERT_TRUE(meeting_moved) << meeting_moved.error();
    const std::string said = std::string("Nothing is being recorded. ") + kLostPrefix +
                             "Sound plays on “Test_Speakers (quorla_test_sink)”, which is not the output being "
                             "recorded. To record it, make that output the default in your desktop's sound settings.";
    const bool named = quorla::testing::poll_until(
        [&] {
            listen(manager, started->receiver, heard, 20ms);
            return manager.device_info().warning == said;
        },
        5s, [&] { return manager.device_info().warning.value_or("no warning"); });
    // Where the server had the players, for a failure's reader.
    EXPECT_TRUE(named) << "players:\n"
                       << server->pactl_output({"list", "short", "sink-inputs"}).value_or("(no answer)") << "outputs:\n"
                       << server->pactl_output({"list", "short", "sinks"}).value_or("(no answer)");
    other.terminate();
    meeting.terminate();
    ASSERT_TRUE(manager.stop());
}

// The tone plays into the speakers and moves to a headset: because the headset became the
// default output (the speakers stay), or because the speakers went away. A call's player asks
// for a short buffer, and with it the tone is back within 100 ms on PulseAudio where the
// speakers stay. PulseAudio's null output renders in blocks as long as its players' buffers: a
// record stream opened on it after a player with the default two-second buffer moved there
// waits up to that long for its first fragment. A stretch without the tone longer than 100 ms is
// said as the switch, at every look from shortly after it began until it ended.
TEST_P(PulseCaptureTruthTest, AnOutputSwitchIsSaidWhileItsSoundIsMissing) {
    struct Case {
        bool speakers_removed;
        bool short_buffer;
        const char* name;
    };
    for (const auto& [speakers_removed, short_buffer, name] :
         {Case{false, true, "the speakers kept"}, Case{true, true, "the speakers removed"},
          Case{true, false, "the speakers removed, a player's buffer of two seconds"}}) {
        SCOPED_TRACE(name);
        start_server({});
        const auto tone = sound("tone.wav", {"synth", "20", "sine", "440", "vol", "0.5"});
        ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=quorla_test_headset",
                                   "sink_properties=device.description=Test_Headset"}));
        CaptureManager manager(testing::linux_capture_platform());
        auto started = manager.start_capture(AudioSource::SystemAudio);
        ASSERT_TRUE(started) << started.error();
        std::vector<std::string> play = {"paplay", tone.string()};
        if (short_buffer) play.insert(play.begin() + 1, "--latency-msec=40");
        auto player = ChildProcess::spawn(play);
        ASSERT_TRUE(player) << player.error();
        Heard heard;
        // Where on the timeline each look was taken, and whether meeting audio was said lost.
        std::vector<std::pair<std::int64_t, bool>> looks;
        auto listen_and_look = [&](std::chrono::milliseconds span) {
            const auto deadline = std::chrono::steady_clock::now() + span;
            while (std::chrono::steady_clock::now() < deadline) {
                listen(manager, started->receiver, heard, 20ms);
                looks.emplace_back(static_cast<std::int64_t>(manager.clock()->samples_now()),
                                   manager.device_info().system_audio_lost);
            }
        };
        listen_and_look(3s);
        const auto switched_at = static_cast<std::int64_t>(manager.clock()->samples_now());
        if (speakers_removed) {
            auto modules = server->pactl_output({"list", "short", "modules"});
            ASSERT_TRUE(modules) << modules.error();
            std::istringstream lines(*modules);
            std::string speakers;
            for (std::string line; std::getline(lines, line);)
                if (line.find("sink_name=quorla_test_sink") != std::string::npos)
                    speakers = line.substr(0, line.find('\t'));
            ASSERT_FALSE(speakers.empty()) << *modules;
            ASSERT_TRUE(server->pactl({"unload-module", speakers}));
        } else {
            ASSERT_TRUE(server->set_default_sink("quorla_test_headset"));
        }
        listen_and_look(5s);
        player->terminate();
        ASSERT_TRUE(manager.stop());

        // The longest stretch without the tone (20 ms or more: the sine passes zero far quicker)
        // from half a second before the switch on.
        const auto& system = heard.channel[1];
        const std::int64_t until = std::min<std::int64_t>(std::ssize(system), switched_at + 4 * kRate);
        ASSERT_GE(until, switched_at + 3 * kRate) << "too little recorded after the switch";
        std::int64_t quiet_from = -1;
        std::int64_t quiet_to = -1;
        std::int64_t run = 0;
        for (std::int64_t at = switched_at - kRate / 2; at < until; ++at) {
            if (std::abs(system[at]) <= 0.05f) {
                ++run;
                continue;
            }
            if (run >= kRate / 50 && run > quiet_to - quiet_from) {
                quiet_from = at - run;
                quiet_to = at;
            }
            run = 0;
        }
        ASSERT_LT(run, kRate / 50) << "the tone did not come back after the switch";
        if (quiet_from < 0) continue;  // the tone never stopped
        std::cout << "[ switch ] " << testing::name_of(GetParam()) << ", " << name << ": "
                  << (quiet_to - quiet_from) / 16 << " ms without the tone\n";
        if (GetParam() == SoundServerKind::PulseAudio && !speakers_removed) {
            EXPECT_LE(quiet_to - quiet_from, kRate / 10) << "more than 100 ms of meeting audio lost at the switch";
        }
        if (quiet_to - quiet_from <= kRate / 10) continue;
        const std::string said =
            std::string("Nothing is being recorded. ") + kLostPrefix + "Meeting audio is switching to “Test_Headset”.";
        EXPECT_NE(std::ranges::find(heard.warnings, said), heard.warnings.end()) << joined(heard.warnings);
        // Half a second to see the switch; the tone's return is placed where it was heard,
        // before it arrived.
        for (const auto& [at, lost] : looks) {
            if (at < quiet_from + kRate / 2 || at >= quiet_to - kRate / 10) continue;
            EXPECT_TRUE(lost) << "not said lost " << (at - quiet_from) / 16 << " ms into "
                              << (quiet_to - quiet_from) / 16 << " ms without the tone";
            if (!lost) break;
        }
        // And no longer than a quarter second after the tone is back.
        for (const auto& [at, lost] : looks) {
            if (at < quiet_to + kRate / 4) continue;
            EXPECT_FALSE(lost) << "still said lost " << (at - quiet_to) / 16 << " ms after the tone came back";
            if (lost) break;
        }
    }
}

// Where the recording of a known sound jumps in it: windows of 20 ms of `recorded` matched
// against `sent` near where the previous window matched, and each change of more than 2 ms
// between windows close together, as [from, to) on the timeline with its size in samples.
struct Jump {
    std::int64_t from;
    std::int64_t to;
    std::int64_t size;
};

std::vector<Jump> jumps_in(const std::vector<float>& recorded, const std::vector<float>& sent) {
    constexpr std::int64_t kWindow = 320;
    constexpr std::int64_t kReach = 800;  // 50 ms either side of the last match
    const auto recorded_size = std::ssize(recorded);
    const auto sent_size = std::ssize(sent);
    // The best match of the window at `at` among the sent positions [low, high).
    auto match = [&](std::int64_t at, std::int64_t low, std::int64_t high) {
        return best_noise_match(recorded, sent, kWindow, at, low, high);
    };
    std::vector<Jump> found;
    std::optional<std::pair<std::int64_t, std::int64_t>> last;  // a good window's place and lag
    for (std::int64_t at = 0; at + kWindow <= recorded_size; at += kWindow) {
        const auto [from, r] = last && at - last->first <= 3 * kWindow
                                   ? match(at, at - last->second - kReach, at - last->second + kReach)
                                   : match(at, 0, std::min<std::int64_t>(at + kWindow, sent_size));
        if (r < 0.8) continue;
        const std::int64_t lag = at - from;
        if (last && at - last->first <= 3 * kWindow && std::abs(lag - last->second) > 32)
            found.push_back({last->first, at + kWindow, lag - last->second});
        last = {at, lag};
    }
    return found;
}

// White noise plays from before the start, then moves to a new default output: wherever the
// recording of it jumps by more than 2 ms (the placement settling in a stream's first second,
// a new stream laid over the old one's end), the jump is blended.
TEST_P(PulseCaptureTruthTest, PlacementJumpsAreBlended) {
    const auto noise = sound("noise.wav", {"synth", "14", "whitenoise", "vol", "0.3", "lowpass", "3000"},
                             {"-r", "16000", "-c", "1", "-b", "16"});
    const auto raw = dir / "noise.f32";
    ASSERT_TRUE(
        testing::run_command({"sox", noise.string(), "-e", "floating-point", "-b", "32", "-t", "raw", raw.string()}));
    std::vector<float> sent(std::filesystem::file_size(raw) / sizeof(float));
    {
        std::ifstream in(raw, std::ios::binary);
        in.read(reinterpret_cast<char*>(sent.data()), static_cast<std::streamsize>(sent.size() * sizeof(float)));
        ASSERT_TRUE(in) << "could not read " << raw;
    }
    ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=quorla_test_headset",
                               "sink_properties=device.description=Test_Headset"}));
    ChildProcess player = testing::play_sound(noise);
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::SystemAudio);
    ASSERT_TRUE(started) << started.error();
    Heard heard;
    listen(manager, started->receiver, heard, 4s);
    ASSERT_TRUE(server->set_default_sink("quorla_test_headset"));
    listen(manager, started->receiver, heard, 5s);
    player.terminate();
    ASSERT_TRUE(manager.stop());

    const auto jumps = jumps_in(heard.channel[1], sent);
    for (const auto& jump : jumps) {
        std::cout << "[ jump ] " << testing::name_of(GetParam()) << ": " << jump.size / 16.0 << " ms at "
                  << jump.from / 16 << " ms\n";
        const bool blended = std::ranges::any_of(
            heard.blends[1], [&](std::int64_t at) { return at >= jump.from - 160 && at < jump.to + 160; });
        EXPECT_TRUE(blended) << "a jump of " << jump.size / 16.0 << " ms between " << jump.from / 16 << " and "
                             << jump.to / 16 << " ms is not blended";
    }
}

// The recording screen says that a source starts until its first buffer arrives. On PulseAudio
// a source's first buffer comes up to a second or two after the start: with a tone playing
// before the start, each source's first buffer already carries the tone, so no source is shown
// as recording while what it hears is not yet arriving.
TEST(PulseAudioStartTest, EachSourcesFirstBufferCarriesWhatItHears) {
    auto started_server = PulseServer::start(SoundServerKind::PulseAudio);
    ASSERT_TRUE(started_server) << started_server.error();
    auto& server = **started_server;
    const auto tone = server.folder() / "tone.wav";
    ASSERT_NO_FATAL_FAILURE(testing::make_sound(tone, {"synth", "20", "sine", "440", "vol", "0.5"}));
    ASSERT_TRUE(server.add_microphone("quorla_test_mic", "Test_Microphone", "quorla_test_sink.monitor"));
    ASSERT_TRUE(server.set_default_source("quorla_test_mic"));
    ChildProcess player = testing::play_sound(tone, "quorla_test_sink");
    // The tone reaches the output before the recording starts.
    ASSERT_TRUE(quorla::testing::poll_until(
        [&] {
            auto inputs = server.pactl_output({"list", "short", "sink-inputs"});
            return inputs && !inputs->empty();
        },
        5s));
    std::this_thread::sleep_for(500ms);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        CaptureManager manager(testing::linux_capture_platform());
        auto started = manager.start_capture(AudioSource::Both);
        ASSERT_TRUE(started) << started.error();
        std::optional<float> first_peak[2];
        (void)quorla::testing::poll_until(
            [&] {
                auto message = started->receiver.recv_for(20ms);
                if (auto* buffer = message ? std::get_if<AudioBuffer>(&*message) : nullptr) {
                    auto& peak = first_peak[buffer->source == CaptureSource::Microphone ? 0 : 1];
                    if (!peak) {
                        peak = 0.0f;
                        for (float sample : buffer->samples) peak = std::max(*peak, std::abs(sample));
                    }
                }
                return first_peak[0] && first_peak[1];
            },
            8s);
        ASSERT_TRUE(manager.stop());
        for (int c : {0, 1}) {
            SCOPED_TRACE(c == 0 ? "microphone" : "system audio");
            ASSERT_TRUE(first_peak[c]) << "no buffer arrived";
            EXPECT_GT(*first_peak[c], 0.05f) << "the first buffer is silent though the tone plays";
        }
    }
    player.terminate();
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
class EchoMicrophonePlacement : public ::testing::TestWithParam<std::tuple<SoundServerKind, int>> {};

INSTANTIATE_TEST_SUITE_P(Servers, EchoMicrophonePlacement,
                         ::testing::Combine(::testing::ValuesIn(testing::kSoundServers),
                                            ::testing::Values(44'100, 48'000)),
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
    ASSERT_TRUE(
        server.add_microphone("quorla_test_mic", "Test_Microphone", "quorla_test_sink.monitor", {rate_argument}));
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

// The test host recording while the system stops it: a quit (SIGTERM) stores the meeting's
// final state before the process ends, and a frozen process (SIGSTOP) loses none of the audio
// its sources (scripted ones, and a real sound server) kept for it meanwhile.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "data/repository.h"
#include "host/scripted_audio.h"
#include "host_process.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;
using capture::testing::PulseServer;
using capture::testing::SoundServerKind;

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
        EXPECT_EQ(meeting->last_error,
                  "Audio saved. Quorla closed before this meeting was transcribed: choose Retry saved audio to "
                  "transcribe it.");
        EXPECT_EQ((*host)->process().out().find("ERROR"), std::string::npos)
            << "an orderly quit is no failure: " << (*host)->process().out();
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

// Records with both sources while the whole host is stopped (SIGSTOP) for each of `stalls`
// (by default 1 s and then 2 s), each after `before` of recording, and quits `before` after the
// last; the meeting afterwards.
std::optional<data::Session> record_through_stalls(const std::filesystem::path& data_dir, const std::string& audio,
                                                   std::vector<std::chrono::milliseconds> stalls = {1000ms, 2000ms},
                                                   std::chrono::milliseconds before = 1500ms) {
    auto host = start_host(data_dir, audio);
    EXPECT_TRUE(host) << host.error();
    if (!host) return std::nullopt;
    auto started = (*host)->invoke("start_recording", {{"audioSource", "both"}});
    EXPECT_TRUE(started) << started.error();
    if (!started) return std::nullopt;
    std::this_thread::sleep_for(before);
    for (auto stall : stalls) {
        (*host)->process().signal(SIGSTOP);
        std::this_thread::sleep_for(stall);
        (*host)->process().signal(SIGCONT);
        std::this_thread::sleep_for(before);
    }
    (*host)->process().signal(SIGTERM);
    const auto status = (*host)->process().wait(20s);
    EXPECT_TRUE(status) << "the host did not quit";
    if (!status) return std::nullopt;
    EXPECT_EQ(*status, 0) << (*host)->process().out();
    auto meeting = only_meeting(data_dir);
    EXPECT_TRUE(meeting && meeting->audio_path);
    if (!meeting || !meeting->audio_path) return std::nullopt;
    return meeting;
}

// The whole host stopped while both scripted sources play without a break: when it runs
// again, the sources hand over what they kept meanwhile. The file holds every sample each
// source played, each at its own place: from the source's first sample on, the channel is
// exactly the source's sound, without a gap or a shift.
TEST(HostRecordingEnd, AFrozenProcessLosesNoDeliveredAudio) {
    TempDir temp;
    const auto meeting = record_through_stalls(temp / "data", "--scripted-audio");
    ASSERT_TRUE(meeting);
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

// Deterministic noise: every stretch of 50 ms tells where in the sound it lies.
std::vector<float> noise(std::size_t count) {
    std::minstd_rand random(38);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> out(count);
    for (auto& s : out) s = sample(random);
    return out;
}

// Where the recorded window [at, at + kWindow) lies in the played sound: the lag L (played
// index = recorded index + L) in [from, to] with the best normalised correlation, and that
// correlation.
constexpr std::size_t kWindow = 800;
struct Match {
    std::int64_t lag = 0;
    double correlation = 0.0;
};
Match locate(const std::vector<float>& recorded, const std::vector<float>& played, std::int64_t at, std::int64_t from,
             std::int64_t to, std::size_t window = kWindow) {
    double energy = 0.0;
    for (std::size_t i = 0; i < window; ++i) energy += double(recorded[at + i]) * recorded[at + i];
    Match best;
    for (std::int64_t lag = std::max<std::int64_t>(from, -at); lag <= to; ++lag) {
        const std::int64_t first = at + lag;
        if (first + static_cast<std::int64_t>(window) > static_cast<std::int64_t>(played.size())) break;
        double dot = 0.0;
        double reference = 0.0;
        for (std::size_t i = 0; i < window; ++i) {
            dot += double(recorded[at + i]) * played[first + i];
            reference += double(played[first + i]) * played[first + i];
        }
        const double correlation = energy > 0 && reference > 0 ? dot / std::sqrt(energy * reference) : 0.0;
        if (correlation > best.correlation) best = {lag, correlation};
    }
    return best;
}

// The longest run of exact zeros in [from, to).
std::size_t longest_silence(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = from; i < to; ++i) {
        run = samples[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// The same stalls with a real sound server that plays noise without a break, recorded from
// its output and from a microphone that hears it. The server keeps what it captured while the
// host was stopped and hands it over late, all at once: it is placed where it was heard, so
// neither channel holds a run of silence and every recorded stretch is the sound at the same
// place (within 20 ms). On PulseAudio and on PipeWire.
class HostRecordingOnSoundServer : public ::testing::TestWithParam<SoundServerKind> {};

INSTANTIATE_TEST_SUITE_P(Servers, HostRecordingOnSoundServer, ::testing::ValuesIn(capture::testing::kSoundServers),
                         [](const auto& info) { return std::string(capture::testing::name_of(info.param)); });

TEST_P(HostRecordingOnSoundServer, AFrozenProcessPlacesTheSoundServersBacklogWhereItWasHeard) {
    auto server = PulseServer::start(GetParam());
    ASSERT_TRUE(server) << server.error();
    // The microphone hears the output.
    ASSERT_TRUE((*server)->add_microphone("quorla_test_mic", "Test_Microphone"));
    ASSERT_TRUE((*server)->set_default_source("quorla_test_mic"));
    TempDir temp;
    const auto played = noise(30 * kRate);
    const auto sound = temp / "noise.raw";
    {
        std::ofstream out(sound, std::ios::binary);
        out.write(reinterpret_cast<const char*>(played.data()), static_cast<std::streamsize>(played.size() * 4));
    }
    auto player = ChildProcess::start(
        {"/usr/bin/paplay", "--raw", "--format=float32le", "--rate=16000", "--channels=1", sound.string()});
    ASSERT_TRUE(player) << player.error();
    // An idle null sink takes up a new input only at its next two-second block.
    std::this_thread::sleep_for(2500ms);

    const auto meeting = record_through_stalls(temp / "data", "--pulse-audio");
    (*player)->signal(SIGTERM);
    ASSERT_TRUE(meeting);
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel == 0 ? "microphone" : "system audio");
        const auto recorded = read_channel(*meeting->audio_path, channel);
        // About 7.5 s recorded. The sound reaches the output's monitor only after the server's
        // first block, later on a busy machine: the check starts 100 ms after the first sound,
        // which must come before the two-second stall (at 4 s), and leaves out the last half
        // second. It starts after the streams' first second too, in which a stream may still
        // move its sound to where it learns it was heard.
        const auto sound_at = std::ranges::find_if(recorded, [](float s) { return s != 0.0f; }) - recorded.begin();
        ASSERT_LT(sound_at, 3 * kRate) << "the first sound is at frame " << sound_at << " of " << recorded.size();
        ASSERT_GT(recorded.size(), static_cast<std::size_t>(6 * kRate));
        const std::int64_t first = std::max<std::int64_t>(sound_at, kRate) + kRate / 10;
        const std::int64_t last = static_cast<std::int64_t>(recorded.size()) - kRate / 2 - kWindow;
        EXPECT_LT(longest_silence(recorded, first, last), 32u);

        const Match anchor = locate(recorded, played, first, 0, 12 * kRate);
        EXPECT_GT(anchor.correlation, 0.5) << "the played noise is not in the recording";
        if (anchor.correlation <= 0.5) continue;
        for (std::int64_t at = first; at < last; at += kRate / 4) {
            const Match here = locate(recorded, played, at, anchor.lag - 1600, anchor.lag + 1600);
            EXPECT_GT(here.correlation, 0.5) << "no match near " << at << " (best lag " << here.lag << ")";
            EXPECT_LE(std::abs(here.lag - anchor.lag), 320)
                << "sound at frame " << at << " placed " << here.lag - anchor.lag << " frames off";
        }
    }
}

// Plays `played` (16 kHz mono floats) into the default output from a file in `folder`.
Result<std::unique_ptr<ChildProcess>> play_noise(const std::filesystem::path& folder,
                                                 const std::vector<float>& played) {
    const auto sound = folder / "noise.raw";
    {
        std::ofstream out(sound, std::ios::binary);
        out.write(reinterpret_cast<const char*>(played.data()), static_cast<std::streamsize>(played.size() * 4));
    }
    return ChildProcess::start(
        {"/usr/bin/paplay", "--raw", "--format=float32le", "--rate=16000", "--channels=1", sound.string()});
}

// Runs of exact zeros of 20 ms or more in [from, to), as [begin, end).
std::vector<std::pair<std::int64_t, std::int64_t>> silences(const std::vector<float>& samples, std::int64_t from,
                                                            std::int64_t to) {
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    std::int64_t run = 0;
    for (std::int64_t i = from; i <= to; ++i) {
        if (i < to && samples[i] == 0.0f) {
            ++run;
            continue;
        }
        if (run >= kRate / 50) found.emplace_back(i - run, i);
        run = 0;
    }
    return found;
}

// The host stopped for 12 s while noise plays on: the sound server keeps for it what it can,
// and drops the rest (PipeWire keeps only the last of it). What each channel holds afterwards
// is the played sound at the place it held before the stop (within 5 ms), so no audio lies out
// of its order; every stretch it lacks is stored as that source's gap, within 50 ms of its ends.
TEST_P(HostRecordingOnSoundServer, AStoppedProcessKeepsEachSourcesOrderAndStoresWhatIsMissing) {
    auto server = PulseServer::start(GetParam());
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE((*server)->add_microphone("quorla_test_mic", "Test_Microphone"));
    ASSERT_TRUE((*server)->set_default_source("quorla_test_mic"));
    TempDir temp;
    const auto played = noise(40 * kRate);
    auto player = play_noise(temp.path(), played);
    ASSERT_TRUE(player) << player.error();
    std::this_thread::sleep_for(2500ms);

    const auto meeting = record_through_stalls(temp / "data", "--pulse-audio", {12'000ms}, 3000ms);
    (*player)->signal(SIGTERM);
    ASSERT_TRUE(meeting);
    auto store = data::Repository::open(temp / "data" / "velmo_quint.db");
    ASSERT_TRUE(store) << store.error();
    const auto gaps = (*store)->recording_gaps(meeting->id);
    ASSERT_TRUE(gaps) << gaps.error();
    for (int channel : {0, 1}) {
        const std::string source = channel == 0 ? "microphone" : "system_audio";
        SCOPED_TRACE(source);
        const auto recorded = read_channel(*meeting->audio_path, channel);
        ASSERT_GT(recorded.size(), static_cast<std::size_t>(16 * kRate));
        const auto sound_at = std::ranges::find_if(recorded, [](float s) { return s != 0.0f; }) - recorded.begin();
        ASSERT_LT(sound_at, 2 * kRate) << "the first sound is at frame " << sound_at;
        const std::int64_t first = std::max<std::int64_t>(sound_at, kRate) + kRate / 10;
        const std::int64_t last = static_cast<std::int64_t>(recorded.size()) - kRate / 2;
        const Match anchor = locate(recorded, played, first, 0, 12 * kRate);
        ASSERT_GT(anchor.correlation, 0.5) << "the played noise is not in the recording";

        // Every 20 ms with sound: the played noise at the anchor's place.
        constexpr std::size_t kStep = kRate / 50;
        std::int64_t worst = 0;
        int misplaced = 0;
        for (std::int64_t at = first; at + static_cast<std::int64_t>(kStep) <= last; at += kStep) {
            if (std::all_of(recorded.begin() + at, recorded.begin() + at + kStep, [](float s) { return s == 0.0f; }))
                continue;
            const Match here = locate(recorded, played, at, anchor.lag - kRate / 10, anchor.lag + kRate / 10, kStep);
            if (here.correlation > 0.5 && std::abs(here.lag - anchor.lag) <= kRate / 200) {
                worst = std::max(worst, std::abs(here.lag - anchor.lag));
                continue;
            }
            // Where the sound there lies in what was played, for the reader.
            if (++misplaced > 5) continue;
            const Match anywhere = locate(recorded, played, at, -at, static_cast<std::int64_t>(played.size()), kStep);
            ADD_FAILURE() << "the audio at " << at / 16 << " ms is not where it was heard: it was played "
                          << (anywhere.lag - anchor.lag) / 16 << " ms later (r = " << anywhere.correlation << ")";
        }
        std::cout << "[ stop ] " << capture::testing::name_of(GetParam()) << ", " << source << ": placed within "
                  << worst / 16.0 << " ms of where it was heard, " << misplaced << " stretches of 20 ms elsewhere\n";

        // Each stretch without audio is a stored gap of its source, and each stored gap is one.
        std::vector<data::RecordingGap> own;
        for (const auto& gap : *gaps)
            if ((gap.source == source || gap.source == "all") && static_cast<std::int64_t>(gap.end_ms) * 16 > first &&
                static_cast<std::int64_t>(gap.start_ms) * 16 < last)
                own.push_back(gap);
        const auto missing = silences(recorded, first, last);
        for (const auto& [begin, end] : missing) {
            std::cout << "[ stop ] " << capture::testing::name_of(GetParam()) << ", " << source << ": " << begin / 16
                      << " to " << end / 16 << " ms missing\n";
            const auto stored = std::ranges::find_if(own, [&](const data::RecordingGap& gap) {
                return std::abs(static_cast<std::int64_t>(gap.start_ms) * 16 - begin) <= 800 &&
                       std::abs(static_cast<std::int64_t>(gap.end_ms) * 16 - end) <= 800;
            });
            if (stored == own.end()) {
                ADD_FAILURE() << "no gap stored for " << begin / 16 << " to " << end / 16 << " ms";
                continue;
            }
            std::cout << "[ stop ]   stored " << stored->start_ms << " to " << stored->end_ms << " ms ("
                      << stored->cause << ")\n";
        }
        for (const auto& gap : own)
            EXPECT_TRUE(std::ranges::any_of(missing,
                                            [&](const auto& run) {
                                                return std::abs(static_cast<std::int64_t>(gap.start_ms) * 16 -
                                                                run.first) <= 800;
                                            }))
                << "a gap is stored from " << gap.start_ms << " to " << gap.end_ms << " ms where audio was recorded";
    }
}

// Spoken words as 16 kHz mono floats: espeak-ng's voice, converted by sox.
std::vector<float> speech(const std::filesystem::path& folder, const std::string& name, const std::string& voice,
                          const std::string& text) {
    const auto wav = folder / (name + ".wav");
    const auto raw = folder / (name + ".raw");
    EXPECT_TRUE(capture::testing::run_command({"espeak-ng", "-v", voice, "-w", wav.string(), text}));
    EXPECT_TRUE(capture::testing::run_command(
        {"sox", wav.string(), "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", raw.string()}));
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples;
    float sample;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
    return samples;
}

double energy_of(const std::vector<float>& samples, std::int64_t at) {
    double energy = 0.0;
    for (std::size_t i = 0; i < kWindow; ++i) energy += double(samples[at + i]) * samples[at + i];
    return energy / kWindow;
}

// The best normalised correlation of the recorded stretch [at, at + length) with the played
// sound at a lag within 20 ms of `lag`.
double correlation_near(const std::vector<float>& recorded, const std::vector<float>& played, std::int64_t at,
                        std::int64_t lag, std::int64_t length) {
    double best = 0.0;
    for (std::int64_t l = lag - 320; l <= lag + 320; ++l) {
        if (at + l < 0 || at + l + length > static_cast<std::int64_t>(played.size())) continue;
        double dot = 0.0, energy = 0.0, reference = 0.0;
        for (std::int64_t i = 0; i < length; ++i) {
            dot += double(recorded[at + i]) * played[at + l + i];
            energy += double(recorded[at + i]) * recorded[at + i];
            reference += double(played[at + l + i]) * played[at + l + i];
        }
        if (energy > 0 && reference > 0) best = std::max(best, std::abs(dot) / std::sqrt(energy * reference));
    }
    return best;
}

constexpr char kOutputWords[] =
    "The quarterly numbers came in this morning, and they look better than anyone expected. Sales in the northern "
    "region grew by twelve percent, while the southern offices held steady. We should talk about hiring two more "
    "people for support before the summer, because the queue keeps growing every week. Please send me your notes "
    "by Friday, so that I can put the plan together for the board.";
constexpr char kMicrophoneWords[] =
    "Thanks, that sounds right to me. I spoke with the design team yesterday about the new onboarding screens, and "
    "they need another week to finish the drawings. My worry is the migration of the old accounts, which has to "
    "happen before we switch anything on. Could we keep an hour on Tuesday to walk through the checklist together, "
    "and invite someone from operations as well? Let me know which time works for you.";

// A meeting: one voice plays into the default output, another speaks into the microphone (a
// source that hears an output of its own), recorded for about twenty seconds through the whole
// host. Each channel holds its own voice and not the other's, at one steady place: two in three
// stretches of speech match their voice closely (r > 0.9), each within 20 ms of where the voice
// lies, so nothing was dropped or shifted on the way.
TEST_P(HostRecordingOnSoundServer, EachChannelHoldsItsOwnVoiceAtASteadyPlace) {
    auto server = PulseServer::start(GetParam());
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE((*server)->pactl({"load-module", "module-null-sink", "sink_name=quorla_test_voice",
                                  "sink_properties=device.description=Test_Voice"}));
    ASSERT_TRUE((*server)->add_microphone("quorla_test_mic", "Test_Microphone", "quorla_test_voice.monitor"));
    ASSERT_TRUE((*server)->set_default_source("quorla_test_mic"));
    TempDir temp;
    const auto output_words = speech(temp.path(), "output", "en-us", kOutputWords);
    const auto microphone_words = speech(temp.path(), "microphone", "en-gb+f3", kMicrophoneWords);
    ASSERT_GT(output_words.size(), static_cast<std::size_t>(20 * kRate));
    ASSERT_GT(microphone_words.size(), static_cast<std::size_t>(20 * kRate));
    auto output_player =
        ChildProcess::start({"/usr/bin/paplay", "--device=quorla_test_sink", (temp / "output.wav").string()});
    ASSERT_TRUE(output_player) << output_player.error();
    auto microphone_player =
        ChildProcess::start({"/usr/bin/paplay", "--device=quorla_test_voice", (temp / "microphone.wav").string()});
    ASSERT_TRUE(microphone_player) << microphone_player.error();
    // An idle null sink takes up a new input only at its next two-second block.
    std::this_thread::sleep_for(2500ms);

    auto host = start_host(temp / "data", "--pulse-audio");
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE((*host)->invoke("start_recording", {{"audioSource", "both"}}));
    std::this_thread::sleep_for(16s);
    (*host)->process().signal(SIGTERM);
    const auto status = (*host)->process().wait(20s);
    (*output_player)->signal(SIGTERM);
    (*microphone_player)->signal(SIGTERM);
    ASSERT_TRUE(status) << "the host did not quit";
    const auto meeting = only_meeting(temp / "data");
    ASSERT_TRUE(meeting && meeting->audio_path);

    struct Channel {
        const char* name;
        const std::vector<float>& own;
        std::vector<float> recorded;
        std::vector<std::int64_t> spoken;  // windows that hold speech
        std::optional<Match> anchor;
    };
    Channel channels[] = {{"microphone", microphone_words, {}, {}, {}}, {"system audio", output_words, {}, {}, {}}};
    for (int channel : {0, 1}) {
        Channel& c = channels[channel];
        SCOPED_TRACE(c.name);
        c.recorded = read_channel(*meeting->audio_path, channel);
        ASSERT_GT(c.recorded.size(), static_cast<std::size_t>(12 * kRate));
        const std::int64_t last = static_cast<std::int64_t>(c.recorded.size()) - kRate / 2 - kWindow;
        for (std::int64_t at = kRate / 2; at < last; at += kRate / 4)
            if (energy_of(c.recorded, at) > 1e-3) c.spoken.push_back(at);
        ASSERT_GT(c.spoken.size(), 20u) << "hardly any speech recorded";
        // Where the voice lies, by the stretches that agree: a single vowel may also match
        // another one of the same voice somewhere else. The voices began 2.5 s before the host.
        std::vector<Match> found;
        for (std::size_t n = 0; n < 5; ++n) {
            const Match match = locate(c.recorded, c.own, c.spoken[n * c.spoken.size() / 5], kRate, 8 * kRate);
            if (match.correlation > 0.9) found.push_back(match);
        }
        ASSERT_GE(found.size(), 3u) << "the channel's own voice is not in it";
        std::ranges::sort(found, {}, &Match::lag);
        c.anchor = found[found.size() / 2];
        const auto agreeing =
            std::ranges::count_if(found, [&](const Match& m) { return std::abs(m.lag - c.anchor->lag) <= 320; });
        ASSERT_GE(agreeing, 3) << "the voice lies nowhere in particular";
    }
    for (int channel : {0, 1}) {
        const Channel& c = channels[channel];
        const Channel& other = channels[1 - channel];
        SCOPED_TRACE(c.name);
        std::size_t matched = 0;
        for (std::int64_t at : c.spoken) {
            const Match here = locate(c.recorded, c.own, at, c.anchor->lag - 1600, c.anchor->lag + 1600);
            if (here.correlation <= 0.9) continue;
            ++matched;
            EXPECT_LE(std::abs(here.lag - c.anchor->lag), 320)
                << "speech at frame " << at << " placed " << (here.lag - c.anchor->lag) / 16 << " ms off";
        }
        EXPECT_GE(matched * 3, c.spoken.size() * 2) << matched << " of " << c.spoken.size() << " stretches found";
        // Had the other voice leaked in, it would lie where the other channel has it.
        const std::int64_t length = kRate / 2;
        for (std::int64_t at = kRate; at + length < static_cast<std::int64_t>(c.recorded.size()) - kRate;
             at += 3 * kRate)
            EXPECT_LT(correlation_near(c.recorded, other.own, at, other.anchor->lag, length), 0.5)
                << "the other voice is heard at frame " << at;
    }
}

}  // namespace
}  // namespace quorla::testing

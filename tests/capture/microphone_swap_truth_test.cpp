// A microphone swap during a recording, on a private PulseAudio and a private PipeWire session,
// beside an independent recorder of the default input (a plain libpulse record stream, which the
// server itself moves to the new default, each read dated by the server's latency). The two
// microphones are the two channels of one null sink, where one player plays a known noise in
// each from before the recording to after it: neither microphone's sound depends on the swap,
// and both are heard at the same moment. Both recordings are located in the two noises: no audio
// is out of order, what the capture misses between the microphones is a stretch the recording
// names for the microphone, where it lies, the new microphone lies where the first did, and
// every jump of the placement is cross-faded.

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_manager.h"
#include "capture/noise_match.h"
#include "capture/sound_server_fixture.h"
#include "recording/source_gaps.h"
#include "support/pulse_server.h"

namespace quorla::capture {
namespace {

using namespace std::chrono_literals;
using data::AudioSource;
using testing::ChildProcess;
using testing::PulseServer;
using testing::SoundServerKind;

constexpr std::int64_t kRate = 16'000;
constexpr std::int64_t kWindow = 320;  // 20 ms
constexpr std::int64_t kHop = 160;

// Deterministic noise, every stretch of 20 ms telling where in it it lies. Each sample is the
// mean of two random ones, which leaves the top of the band (what a server's quick resampler
// cuts) nearly empty: a recorder at 16 kHz of an output at 44.1 kHz hears it all.
std::vector<float> noise(std::size_t count, unsigned seed) {
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> out(count);
    float previous = sample(random);
    for (auto& s : out) {
        const float next = sample(random);
        s = previous + next;
        previous = next;
    }
    return out;
}

// Plays interleaved `samples` of `channels` on `sink`.
ChildProcess play(const std::filesystem::path& folder, const std::string& name, const std::vector<float>& samples,
                  const std::string& sink, int channels = 1) {
    const auto raw = folder / (name + ".raw");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    auto player = ChildProcess::spawn({"paplay", "--raw", "--format=float32le", "--rate=16000",
                                       "--channels=" + std::to_string(channels), "--device=" + sink, raw.string()});
    EXPECT_TRUE(player) << player.error();
    return std::move(*player);
}

// The independent recorder of the default input, laid out on the capture's timeline: its reads
// follow each other except where one was heard more than 100 ms away from there (the server
// moved the stream), and each such run lies where its earliest-dated read says.
class TruthRecorder {
public:
    // `source` none: the default input. Each recorder has a name of its own: a server that
    // restores a stream's input by its name moves every stream of that name.
    explicit TruthRecorder(const char* name, const char* source = nullptr) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(kRate), 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = 160 * sizeof(float);
        int error = 0;
        m_stream = pa_simple_new(nullptr, name, PA_STREAM_RECORD, source, name, &spec, nullptr, &attr, &error);
        EXPECT_NE(m_stream, nullptr) << pa_strerror(error);
        if (m_stream) m_thread = std::thread([this] { run(); });
    }
    ~TruthRecorder() { stop(); }
    void stop() {
        m_stopping = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_stream) pa_simple_free(m_stream);
        m_stream = nullptr;
    }
    std::vector<float> placed(const CaptureClock& clock) {
        std::lock_guard lock(m_mutex);
        struct Run {
            std::int64_t offset;
            std::vector<float> samples;
        };
        std::vector<Run> runs;
        std::int64_t own = 0;
        for (const auto& [heard_at, samples] : m_reads) {
            const auto end = static_cast<std::int64_t>(clock.samples_at(heard_at));
            const std::int64_t offset = end - (own + std::ssize(samples));
            if (runs.empty() || std::abs(offset - runs.back().offset) > 1'600) {
                runs.push_back({end - std::ssize(samples), {}});
                own = 0;
            }
            Run& run = runs.back();
            run.offset = std::min(run.offset, end - (own + std::ssize(samples)));
            run.samples.insert(run.samples.end(), samples.begin(), samples.end());
            own += std::ssize(samples);
        }
        std::vector<float> out;
        for (const Run& run : runs) {
            const std::int64_t skip = std::max<std::int64_t>(-run.offset, 0);
            if (skip >= std::ssize(run.samples)) continue;
            const auto start = static_cast<std::size_t>(run.offset + skip);
            const auto length = run.samples.size() - static_cast<std::size_t>(skip);
            if (out.size() < start + length) out.resize(start + length);
            std::copy(run.samples.begin() + skip, run.samples.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
        }
        return out;
    }

private:
    void run() {
        std::vector<float> buffer(160);
        int error = 0;
        while (!m_stopping && pa_simple_read(m_stream, buffer.data(), buffer.size() * sizeof(float), &error) == 0) {
            const auto now = std::chrono::steady_clock::now();
            const pa_usec_t latency = pa_simple_get_latency(m_stream, &error);
            std::lock_guard lock(m_mutex);
            m_reads.emplace_back(now - std::chrono::microseconds(latency), buffer);
        }
    }
    pa_simple* m_stream = nullptr;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<std::pair<platform::MonotonicInstant, std::vector<float>>> m_reads;
    std::thread m_thread;
};

// Both channels as the file has them, where buffers that blend in begin, and the stretches the
// recording names, told what it keeps as the recording loop tells them.
struct Heard {
    std::vector<float> channel[2];
    std::vector<std::int64_t> blends[2];
    recording::SourceGaps gaps{AudioSource::Both};
    void place(const AudioBuffer& buffer) {
        const int c = buffer.source == CaptureSource::Microphone ? 0 : 1;
        if (buffer.crossfade > 0) blends[c].push_back(static_cast<std::int64_t>(buffer.start));
        auto& samples = channel[c];
        if (samples.size() < buffer.start + buffer.samples.size()) samples.resize(buffer.start + buffer.samples.size());
        for (std::size_t i = 0; i < buffer.samples.size(); ++i) {
            float& slot = samples[buffer.start + i];
            const float weight =
                i < buffer.crossfade ? static_cast<float>(i + 1) / static_cast<float>(buffer.crossfade + 1) : 1.0f;
            slot = slot + (buffer.samples[i] - slot) * weight;
        }
        gaps.kept(buffer.source, buffer.start, buffer.start + buffer.samples.size());
    }
};

void listen(CaptureManager& manager, const CaptureReceiver& receiver, Heard& heard, std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        auto refreshed = manager.refresh_input();
        EXPECT_TRUE(refreshed) << refreshed.error();
        auto message = receiver.recv_for(10ms);
        if (auto* buffer = message ? std::get_if<AudioBuffer>(&*message) : nullptr) heard.place(*buffer);
    }
}

// A window of a recording matched in one noise: its recorded position and the played index.
struct Located {
    std::int64_t at;
    std::int64_t played;
    std::int64_t lag() const { return at - played; }
};

// Every window of `recorded` (a hop of 10 ms) that matches `played` (r > 0.8) within 50 ms of
// the lag of the first of `anchors` that matches. A player starts before the recording: a
// window's sound was played at most eight seconds before it was recorded.
std::vector<Located> locate(const std::vector<float>& recorded, const std::vector<float>& played,
                            const std::vector<std::int64_t>& anchors) {
    std::vector<Located> found;
    std::optional<std::int64_t> lag;
    for (const std::int64_t anchor : anchors) {
        if (anchor < 0 || anchor + kWindow > std::ssize(recorded)) continue;
        const auto [first, r] = best_noise_match(recorded, played, kWindow, anchor, anchor, anchor + 8 * kRate);
        if (r < 0.8) continue;
        lag = anchor - first;
        break;
    }
    if (!lag) return found;
    for (std::int64_t at = 0; at + kWindow <= std::ssize(recorded); at += kHop) {
        const auto [index, match] = best_noise_match(recorded, played, kWindow, at, at - *lag - 800, at - *lag + 800);
        if (match >= 0.8) found.push_back({at, index});
    }
    return found;
}

// What a recording holds, for a failure's message: every half second, which noise it matches
// (r > 0.8) and its lag in ms, or its level.
std::string described(const std::vector<float>& recorded, const std::vector<float>& first,
                      const std::vector<float>& second) {
    std::string out;
    for (std::int64_t at = kRate / 2; at + kWindow <= std::ssize(recorded); at += kRate / 2) {
        out += " " + std::to_string(at / 16) + ":";
        bool matched = false;
        for (const auto* voice : {&first, &second}) {
            const auto [index, r] = best_noise_match(recorded, *voice, kWindow, at, at - 8 * kRate, at + 8 * kRate);
            if (r < 0.8) continue;
            out += (voice == &first ? "A" : "B") + std::to_string((at - index) / 16);
            matched = true;
        }
        if (!matched) {
            double energy = 0.0;
            for (std::int64_t i = 0; i < kWindow; ++i) energy += double(recorded[at + i]) * recorded[at + i];
            out += "rms" + std::to_string(std::sqrt(energy / kWindow));
        }
    }
    return out;
}

// What one recording did with the two microphones around the swap.
struct Swap {
    std::vector<Located> before;  // the first microphone's noise
    std::vector<Located> after;   // the second's
    std::int64_t missing_from = 0;
    std::int64_t missing_to = 0;
    std::int64_t out_of_order = 0;
};

Swap swap_in(const std::vector<float>& recorded, const std::vector<float>& first, const std::vector<float>& second,
             std::int64_t swapped_at) {
    Swap swap;
    swap.before = locate(recorded, first, {swapped_at - kRate, swapped_at - kRate / 2, swapped_at - 2 * kRate});
    swap.after = locate(recorded, second, {swapped_at + 3 * kRate, swapped_at + 2 * kRate, swapped_at + 4 * kRate});
    for (const auto* located : {&swap.before, &swap.after})
        for (std::size_t k = 1; k < located->size(); ++k)
            if ((*located)[k].played + 32 < (*located)[k - 1].played) ++swap.out_of_order;
    // Between the first microphone's last sound before the second's first and that first sound.
    if (!swap.after.empty()) {
        swap.missing_to = swap.after.front().at;
        for (const auto& l : swap.before)
            if (l.at < swap.missing_to) swap.missing_from = l.at + kWindow;
    }
    return swap;
}

// Each jump of the placement of more than 2 ms between matches close together.
std::vector<std::int64_t> jumps(const std::vector<Located>& located) {
    std::vector<std::int64_t> out;
    for (std::size_t k = 1; k < located.size(); ++k) {
        if (located[k].at - located[k - 1].at > 3 * kWindow) continue;
        if (std::abs(located[k].lag() - located[k - 1].lag()) > 32) out.push_back(located[k].at);
    }
    return out;
}

class MicrophoneSwapTruth : public testing::SoundServerTest {};

INSTANTIATE_TEST_SUITE_P(Servers, MicrophoneSwapTruth, ::testing::ValuesIn(testing::kSoundServers),
                         testing::server_case_name);

// Two microphones, each one channel of the same null sink, where one player plays a noise in
// each channel: the two are heard at the same moment, so the second microphone lies right where
// it lies against the first. Meeting audio plays on the default output. The default input moves
// from the first microphone to the second mid-recording.
TEST_P(MicrophoneSwapTruth, ASwapKeepsTheOrderNamesWhatItMissedAndPlacesTheNewMicrophone) {
    ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=quorla_feed", "channels=2",
                               "channel_map=front-left,front-right", "sink_properties=device.description=Feed"}));
    for (const auto& [name, channel] :
         {std::pair{"quorla_mic_a", "front-left"}, std::pair{"quorla_mic_b", "front-right"}})
        ASSERT_TRUE(server->pactl({"load-module", "module-remap-source", std::string("source_name=") + name,
                                   "master=quorla_feed.monitor", "channels=1", "channel_map=mono",
                                   std::string("master_channel_map=") + channel, "remix=no",
                                   std::string("source_properties=device.description=") + name}));
    ASSERT_TRUE(server->set_default_source("quorla_mic_a"));
    const auto voice_a = noise(40 * kRate, 1);
    const auto voice_b = noise(40 * kRate, 2);
    const auto meeting = noise(40 * kRate, 3);
    std::vector<float> voices(2 * voice_a.size());
    for (std::size_t i = 0; i < voice_a.size(); ++i) {
        voices[2 * i] = voice_a[i];
        voices[2 * i + 1] = voice_b[i];
    }
    ChildProcess player_voices = play(dir.path(), "voices", voices, "quorla_feed", 2);
    ChildProcess player_meeting = play(dir.path(), "meeting", meeting, "quorla_test_sink");
    // An idle null sink takes up a new input only at its next two-second block.
    std::this_thread::sleep_for(2500ms);

    TruthRecorder truth("truth");
    // The second microphone is in use already, as a microphone often is: the recorder moved
    // there by the swap does not wait for it to wake.
    TruthRecorder in_use("in use", "quorla_mic_b");
    // Both microphones wake with their first recorder.
    std::this_thread::sleep_for(2s);
    CaptureManager manager(testing::linux_capture_platform());
    auto started = manager.start_capture(AudioSource::Both);
    ASSERT_TRUE(started) << started.error();
    Heard heard;
    listen(manager, started->receiver, heard, 4s);
    const auto swapped_at = static_cast<std::int64_t>(manager.clock()->samples_now());
    ASSERT_TRUE(server->set_default_source("quorla_mic_b"));
    listen(manager, started->receiver, heard, 5s);
    truth.stop();
    in_use.stop();
    ASSERT_TRUE(manager.stop());
    const auto truth_samples = truth.placed(*manager.clock());

    const Swap swap = swap_in(heard.channel[0], voice_a, voice_b, swapped_at);
    const Swap truth_swap = swap_in(truth_samples, voice_a, voice_b, swapped_at);
    ASSERT_TRUE(swap.before.size() > 100u && swap.after.size() > 100u)
        << "the microphones are not in the capture:" << described(heard.channel[0], voice_a, voice_b);
    ASSERT_TRUE(truth_swap.before.size() > 100u && truth_swap.after.size() > 100u)
        << "the microphones are not in the independent recording:" << described(truth_samples, voice_a, voice_b);

    const std::int64_t missing = std::max<std::int64_t>(swap.missing_to - swap.missing_from, 0);
    const std::int64_t truth_missing = std::max<std::int64_t>(truth_swap.missing_to - truth_swap.missing_from, 0);
    // Both microphones hear one player: where the second lies at the end against where the
    // first lay before the swap is how far the swap moved the placement.
    auto moved_ms = [&](const Swap& in) {
        std::int64_t before = in.before.front().lag();
        for (const auto& l : in.before)
            if (l.at < swapped_at) before = l.lag();
        return (in.after.back().lag() - before) / 16.0;
    };
    const double placement_ms = moved_ms(swap);
    const double truth_placement_ms = moved_ms(truth_swap);
    const auto gaps = heard.gaps.take();
    std::cout << "[ truth ] microphone swap: the capture misses " << missing / 16 << " ms from "
              << swap.missing_from / 16 << " ms (the swap at " << swapped_at / 16 << " ms; the independent recorder "
              << truth_missing / 16 << " ms from " << truth_swap.missing_from / 16
              << " ms); the second microphone lies " << placement_ms << " ms off the first (the recorder's "
              << truth_placement_ms << " ms)\n";
    for (const auto& gap : gaps)
        std::cout << "[ truth ] named: " << gap.source << " " << gap.start_ms << "-" << gap.end_ms << " ms ("
                  << gap.cause << ")\n";

    EXPECT_EQ(swap.out_of_order, 0) << "microphone audio out of order";
    EXPECT_LT(std::abs(placement_ms), 5.0) << "the second microphone is placed off where it was heard";
    // The stretch without either microphone is named for the microphone where it lies; nothing
    // else is named but the sources' start.
    std::vector<data::RecordingGap> named;
    for (const auto& gap : gaps)
        if (gap.cause != "starting") named.push_back(gap);
    if (missing >= 320) {
        ASSERT_EQ(named.size(), 1u) << "the microphone's missing stretch is not named alone";
        EXPECT_EQ(named[0].source, "microphone");
        EXPECT_LE(std::abs(static_cast<std::int64_t>(named[0].start_ms) - swap.missing_from / 16), 50);
        EXPECT_LE(std::abs(static_cast<std::int64_t>(named[0].end_ms) - swap.missing_to / 16), 50);
    } else {
        EXPECT_TRUE(named.empty()) << named.front().source << " " << named.front().start_ms;
    }
    // Every jump of either microphone's placement is cross-faded, and so is the seam between
    // them: the second's first buffer blends in.
    auto blended = [&](std::int64_t at) {
        return std::ranges::any_of(
            heard.blends[0], [&](std::int64_t b) { return b >= at - 2 * kWindow - 160 && b <= at + kWindow + 160; });
    };
    for (const auto* located : {&swap.before, &swap.after})
        for (std::int64_t at : jumps(*located))
            EXPECT_TRUE(blended(at)) << "a jump of the placement at " << at / 16 << " ms is not cross-faded";
    EXPECT_TRUE(blended(swap.missing_to))
        << "the second microphone does not blend in at " << swap.missing_to / 16 << " ms";
}

}  // namespace
}  // namespace quorla::capture

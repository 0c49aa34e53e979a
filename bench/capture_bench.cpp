// CPU cost of the capture path between the audio callbacks and the file writer: stamping
// buffers of both sources onto the timeline, passing them through the capture channel and
// merging them into frames. One iteration is one minute of audio, fed as fast as possible
// from scripted sources delivering 10 ms buffers on a clock that moves 10 ms per round.

#include <array>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/capture_channel.h"
#include "capture/capture_clock.h"
#include "capture/capture_timeline.h"
#include "capture/timeline_mixer.h"
#include "platform/fakes/fake_clock.h"

namespace quorla::capture {
namespace {

constexpr std::size_t kBufferSamples = 160;  // 10 ms at 16 kHz
constexpr std::size_t kRoundsPerMinute = 60 * 100;
constexpr std::uint64_t kWriteLag = 8'000;  // the recording loop writes half a second behind

void BM_StampAndMixOneMinute(benchmark::State& state) {
    std::vector<float> mic(kBufferSamples);
    std::vector<float> system(kBufferSamples);
    for (std::size_t i = 0; i < kBufferSamples; ++i) {
        mic[i] = 0.3f * static_cast<float>(i % 40) / 40.0f;
        system[i] = -0.2f * static_cast<float>(i % 25) / 25.0f;
    }
    std::vector<Frame> block(4'096);
    double frames_written = 0;

    for (auto _ : state) {
        auto fake = std::make_shared<platform::FakeClock>();
        auto clock = std::make_shared<CaptureClock>(fake);
        auto channel = make_capture_channel();
        CaptureTimeline mic_timeline(clock);
        CaptureTimeline system_timeline(clock);
        TimelineMixer mixer;

        for (std::size_t round = 0; round < kRoundsPerMinute; ++round) {
            fake->advance(std::chrono::milliseconds(10));
            mic_timeline.send(channel.sender, CaptureSource::Microphone, mic);
            system_timeline.send(channel.sender, CaptureSource::SystemAudio, system);

            while (auto message = channel.receiver.try_recv()) {
                if (auto* buffer = std::get_if<AudioBuffer>(&*message))
                    if (!mixer.push(buffer->source, buffer->start, buffer->samples)) state.SkipWithError("push failed");
            }
            const std::uint64_t now = clock->samples_now();
            const std::uint64_t target = now > kWriteLag ? now - kWriteLag : 0;
            while (mixer.written_position() < target) {
                const auto n = std::min<std::uint64_t>(target - mixer.written_position(), block.size());
                mixer.take(std::span(block).first(n));
                benchmark::DoNotOptimize(block.data());
            }
        }
        frames_written += static_cast<double>(mixer.written_position());
        if (clock->overflowed()) state.SkipWithError("channel overflowed");
    }
    state.counters["frames_per_minute"] = benchmark::Counter(frames_written, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StampAndMixOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorla::capture

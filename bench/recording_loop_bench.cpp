// CPU cost of the recording loop per minute of audio: both sources deliver through the capture
// manager, the loop mixes, writes the file (with its once-a-second sync), emits level and
// progress events and stops on the flag. Sources are fed faster than real time from the loop's
// own progress event, one second of audio per turn on a clock that moves one second per turn.
// Reports the events emitted per minute of audio alongside the time.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "data/repository.h"
#include "platform/fakes/fake_audio_host.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_free_space.h"
#include "platform/fakes/fake_resampler.h"
#include "platform/fakes/fake_system_audio_source.h"
#include "recording/capture.h"
#include "recording/recording_state_double.h"
#include "support/temp_dir.h"

namespace quorla::recording {
namespace {

using namespace std::chrono_literals;
constexpr int kSecondsPerMinute = 60;
constexpr std::size_t kSecond = 16'000;

// Feeds one second of both sources after every turn and stops after a minute; counts events.
class FeedingSink final : public platform::EventSink {
public:
    void emit(std::string_view name, const Json&) override {
        ++events;
        if (name != "recording-progress") return;
        if (++turns > kSecondsPerMinute) {
            state->user_stop();
            return;
        }
        clock->advance(1s);
        if (auto stream = host->open_stream()) stream->deliver(std::span<const float>(mic));
        system_audio->deliver_samples(system);
    }

    std::shared_ptr<platform::FakeClock> clock;
    std::shared_ptr<platform::FakeAudioHost> host;
    std::shared_ptr<platform::FakeSystemAudioSource> system_audio;
    testing::RecordingStateDouble* state = nullptr;
    std::vector<float> mic = std::vector<float>(kSecond, 0.25f);
    std::vector<float> system = std::vector<float>(kSecond, -0.125f);
    std::size_t events = 0;
    int turns = 0;
};

void BM_RecordOneMinute(benchmark::State& bench) {
    quorla::testing::TempDir temp;
    const auto data_dir = temp / "data";
    std::filesystem::create_directories(data_dir / "recordings");
    auto repository = data::Repository::open(data_dir / "velmo_quint.db");
    if (!repository) {
        bench.SkipWithError(repository.error().c_str());
        return;
    }
    NoDiagnostics diagnostics;
    std::mutex transcription_lock;
    std::atomic<bool> exiting{true};  // the file is kept, nothing is transcribed
    platform::FakeFreeSpace free_space;
    SleepState sleep;
    platform::FakeResamplers resamplers;
    data::UserSettings settings;
    settings.live_transcription = false;

    double events = 0;
    int run = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        const std::string id = "bench-" + std::to_string(++run);
        data::Session session;
        session.id = id;
        session.title = "Bench";
        session.started_at = "2026-03-02T10:00:00+00:00";
        session.status = "recording";
        (void)(*repository)->insert_session(session, false);
        testing::RecordingStateDouble state;
        FeedingSink sink;
        sink.clock = std::make_shared<platform::FakeClock>();
        sink.host = std::make_shared<platform::FakeAudioHost>();
        sink.host->set_default_device(platform::FakeInputDeviceSpec{.config = {16'000, 1, platform::SampleFormat::F32}});
        sink.system_audio = std::make_shared<platform::FakeSystemAudioSource>();
        sink.state = &state;
        CaptureContext context{
            .processing = {**repository, data_dir, sink, diagnostics, transcription_lock, exiting},
            .recording_state = state,
            .platform = {{sink.host, resamplers.factory()}, sink.system_audio, sink.clock},
            .free_space = free_space,
            .sleep = sleep,
            .turn_timeout = 0ms,
        };
        CaptureInputs inputs{id, data_dir / "recordings" / (id + ".wav"), data::AudioSource::Both, state.begin(id),
                             nullptr, settings};
        bench.ResumeTiming();

        auto result = capture(context, inputs);
        benchmark::DoNotOptimize(result);

        bench.PauseTiming();
        events += static_cast<double>(sink.events);
        std::filesystem::remove(inputs.recording_path);
        bench.ResumeTiming();
    }
    bench.counters["events_per_audio_minute"] = benchmark::Counter(events / static_cast<double>(run));
}
BENCHMARK(BM_RecordOneMinute)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace quorla::recording

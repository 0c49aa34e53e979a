// The recording loop over a whole four-hour recording, fed as PulseAudio feeds it: both sources
// deliver a 20 ms piece (320 samples) every 20 ms of the capture clock, and the loop takes one
// message a turn, so a turn covers 10 ms and the channel never holds more than the two pieces
// of the current 20 ms. The loop mixes, writes the file (with its once-a-second sync), emits
// level and progress events and ends by itself at the four-hour limit.
//
// Reports the loop's CPU as a share of one core at real-time speed (CPU seconds over audio
// seconds), the peak memory of the process, and the events the interface receives per second.
// Writes a 1.8 GB recording into a temporary folder (removed afterwards); wall time is mostly
// the disk.

#include <sys/resource.h>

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
constexpr std::size_t kPiece = 320;  // 20 ms at 16 kHz
constexpr double kAudioSeconds = 4 * 3600.0;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Every second turn moves the clock 20 ms on and delivers one piece from each source; counts
// the events by kind.
class FeedingSink final : public platform::EventSink {
protected:
    void deliver(std::string_view name, const Json&) override {
        ++events;
        if (name != "recording-progress") return;
        if (++turns % 2 == 1) return;
        clock->advance(20ms);
        if (auto stream = host->open_stream()) stream->deliver(std::span<const float>(mic));
        system_audio->deliver_samples(system);
    }

public:
    std::shared_ptr<platform::FakeClock> clock;
    std::shared_ptr<platform::FakeAudioHost> host;
    std::shared_ptr<platform::FakeSystemAudioSource> system_audio;
    std::vector<float> mic = std::vector<float>(kPiece, 0.25f);
    std::vector<float> system = std::vector<float>(kPiece, -0.125f);
    std::size_t events = 0;
    std::size_t turns = 0;
};

void BM_RecordFourHours(benchmark::State& bench) {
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

    double cpu = 0;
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
        sink.host->set_default_device(
            platform::FakeInputDeviceSpec{.config = {16'000, 1, platform::SampleFormat::F32}});
        sink.system_audio = std::make_shared<platform::FakeSystemAudioSource>();
        CaptureContext context{
            .processing = {**repository, data_dir, sink, diagnostics, transcription_lock, exiting},
            .recording_state = state,
            .platform = {{sink.host, resamplers.factory()}, sink.system_audio, sink.clock},
            .free_space = free_space,
            .sleep = sleep,
            .turn_timeout = 0ms,
        };
        CaptureInputs inputs{
            id, data_dir / "recordings" / (id + ".wav"), data::AudioSource::Both, state.begin(id), nullptr, settings};
        bench.ResumeTiming();

        const double cpu_before = cpu_seconds();
        auto result = capture(context, inputs);
        cpu += cpu_seconds() - cpu_before;
        benchmark::DoNotOptimize(result);

        bench.PauseTiming();
        events += static_cast<double>(sink.events);
        std::error_code ignored;
        const auto frames = (std::filesystem::file_size(inputs.recording_path, ignored) - 68) / 8;
        if (frames != 230'400'000) bench.SkipWithError("the recording did not reach the four-hour limit");
        std::filesystem::remove(inputs.recording_path);
        bench.ResumeTiming();
    }
    bench.counters["cpu_share_of_core_pct"] = 100.0 * cpu / (kAudioSeconds * run);
    bench.counters["peak_rss_mib"] = peak_rss_mib();
    bench.counters["events_per_audio_s"] = events / (kAudioSeconds * run);
}
BENCHMARK(BM_RecordFourHours)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quorla::recording

// Final transcription of a 10-minute meeting against whisper.cpp's own command-line example on
// the same model and file. The CLI is not part of this build: build `whisper-cli` from the
// pinned whisper.cpp tree with the same options and name it in QUORLA_WHISPER_CLI (without it
// that benchmark is skipped). The model is QUORLA_WHISPER_FIXTURE, the generated test model,
// unless QUORLA_BENCH_MODEL names a real one.
//
// The meeting is synthetic: two voices (tones switched on and off every 100 ms over a little
// noise) take turns in stretches of 20 s, with a pause of 4 s after every second stretch, on the
// microphone and the system-audio channel as a call would put them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

#include "capture/wav_archive.h"
#include "support/temp_dir.h"
#include "transcription/whisper.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 16'000;
constexpr std::uint32_t kMeetingFrames = 10 * 60 * kRate;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string model_path() {
    const std::string chosen = env("QUORLA_BENCH_MODEL");
    return chosen.empty() ? env("QUORLA_WHISPER_FIXTURE") : chosen;
}

float voice(std::uint32_t i, double tone_hz) {
    const bool on = (i / 1'600) % 2 == 0;
    const double tone = on ? 0.3 * std::sin(2.0 * std::numbers::pi * tone_hz * i / kRate) : 0.0;
    const double noise = static_cast<double>((i * 2'654'435'761u >> 8) & 0xffff) / 65'535.0 * 0.02 - 0.01;
    return static_cast<float>(tone + noise);
}

// The meeting file, written once per run by the application's own writer.
const fs::path& meeting_file() {
    static quorla::testing::TempDir dir;
    static const fs::path path = [] {
        const fs::path file = dir / "meeting.wav";
        auto writer = quorla::capture::archive::WavWriter::create(file);
        if (!writer) std::abort();
        for (std::uint32_t i = 0; i < kMeetingFrames; ++i) {
            const std::uint32_t second = i / kRate;
            const std::uint32_t turn = second % 44;  // 20 s local, 20 s remote, 4 s pause
            const float local = turn < 20 ? voice(i, 1'000.0) : 0.0f;
            const float remote = turn >= 20 && turn < 40 ? voice(i, 2'500.0) : 0.0f;
            if (!writer->write_frame(local, remote)) std::abort();
        }
        if (!writer->finalize()) std::abort();
        return file;
    }();
    return path;
}

// What final processing does: load the model, transcribe in 60-second windows, free the model.
void BM_FinalTranscription(benchmark::State& state) {
    const fs::path& file = meeting_file();
    std::size_t segments = 0;
    for (auto _ : state) {
        auto transcriber = quorla::transcription::WhisperTranscriber::with_language(model_path(), "auto");
        if (!transcriber) {
            state.SkipWithError(transcriber.error().c_str());
            return;
        }
        auto result = transcriber->transcribe_file(file, "bench", true);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        segments = result->size();
    }
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_FinalTranscription)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// whisper.cpp's CLI on the same file and model, with its default threads like ours.
void BM_WhisperCli(benchmark::State& state) {
    const std::string cli = env("QUORLA_WHISPER_CLI");
    if (cli.empty()) {
        state.SkipWithError("QUORLA_WHISPER_CLI does not name a whisper-cli binary");
        return;
    }
    const fs::path& file = meeting_file();
    const std::string command = "'" + cli + "' -np -nt -l auto -m '" + model_path() + "' -f '" + file.string() +
                                "' > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("whisper-cli failed");
            return;
        }
    }
}
BENCHMARK(BM_WhisperCli)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

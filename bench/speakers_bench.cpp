// Speaker labelling time per hour of audio, with generated models of the published models' scale
// (fixtures/speakers/bench from scripts/make_speaker_fixtures.py: a segmentation network of about
// 1.5 M parameters and an embedding network of about 7 M, random weights, exact file sizes).
//
// The audio is synthetic: in every 10-second window two voices take turns, about 4 s each alone
// with a short overlap, so each window costs one segmentation run and two embeddings, as a
// two-person conversation does. Run from the build folder's bench/ or with QUORLA_FIXTURE_DIR set.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "transcription/speakers/embedding_extractor.h"
#include "transcription/speakers/segmenter.h"
#include "transcription/speakers/speakers.h"
#include "transcription/speakers/voice_frames.h"

namespace {

namespace fs = std::filesystem;
using namespace quorla::transcription::speakers;

fs::path bench_models() {
    if (const char* dir = std::getenv("QUORLA_FIXTURE_DIR")) return fs::path(dir) / "speakers" / "bench";
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "fixtures" / "speakers" / "bench";
}

// Output frames [first, end) of each window and what is said there: a DC level of 0.1 × class
// steers the generated segmentation model; the tone stands for the voice.
struct Stretch {
    std::size_t first;
    std::size_t end;
    int segmentation_class;
    double tone_hz;
};

float sample_at(std::uint64_t i) {
    const std::uint64_t window = i / kWindowFrames;
    const std::uint64_t offset = i % kWindowFrames;
    // Voices swap their local numbers every other window, as the segmentation model does.
    const double first_voice = window % 2 ? 2'500.0 : 1'000.0;
    const double second_voice = window % 2 ? 1'000.0 : 2'500.0;
    const Stretch stretches[] = {{0, 250, 1, first_voice}, {250, 290, 4, 1'750.0}, {290, 540, 2, second_voice}};
    const double noise = static_cast<double>((i * 2'654'435'761u >> 8) & 0xffff) / 65'535.0 * 0.02 - 0.01;
    for (const auto& s : stretches) {
        if (offset < 721 + 270 * s.first || offset >= 721 + 270 * s.end) continue;
        const bool on = (i / 1'600) % 2 == 0;
        const double phase = 2.0 * std::numbers::pi * s.tone_hz * static_cast<double>(i) / 16'000.0;
        const double tone = on ? 0.3 * std::sin(phase) : 0.0;
        return static_cast<float>(0.1 * s.segmentation_class + tone + noise);
    }
    return static_cast<float>(noise);
}

// A recording made up on demand, so an hour needs no memory.
class SyntheticRecording final : public MonoFrames {
public:
    explicit SyntheticRecording(std::uint64_t frames) : m_frames(frames) {}
    std::uint64_t total_frames() const override { return m_frames; }
    quorla::Result<std::vector<float>> read(std::uint64_t first, std::size_t count) override {
        std::vector<float> out(first < m_frames ? std::min<std::uint64_t>(count, m_frames - first) : 0);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = sample_at(first + i);
        return out;
    }

private:
    std::uint64_t m_frames;
};

void BM_LabelSpeakers(benchmark::State& state) {
    const auto minutes = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t frames = minutes * 60 * 16'000;
    std::vector<quorla::data::TranscriptSegment> transcript;
    for (std::uint64_t ms = 0; ms < minutes * 60'000; ms += 5'000) {
        quorla::data::TranscriptSegment s;
        s.start_ms = ms;
        s.end_ms = ms + 4'500;
        transcript.push_back(s);
    }
    std::size_t labelled = 0;
    for (auto _ : state) {
        auto segments = transcript;
        const auto status = label_speakers(
            bench_models(),
            [frames]() -> quorla::Result<std::unique_ptr<MonoFrames>> {
                return std::make_unique<SyntheticRecording>(frames);
            },
            segments);
        if (!status) {
            state.SkipWithError(status.error().c_str());
            return;
        }
        labelled = 0;
        for (const auto& s : segments) labelled += s.speaker_id.has_value();
    }
    const double audio_hours = static_cast<double>(minutes) / 60.0;
    // Seconds of labelling per hour of audio.
    state.counters["s_per_audio_hour"] =
        benchmark::Counter(audio_hours, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["labelled_segments"] = static_cast<double>(labelled);
}
BENCHMARK(BM_LabelSpeakers)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime();

// The two model costs apart: one 10-second window, and one 4-second solo clip.
void BM_SegmentWindow(benchmark::State& state) {
    auto segmenter = OnnxSegmenter::open(bench_models() / kSegmentationModelFile);
    if (!segmenter) {
        state.SkipWithError(segmenter.error().c_str());
        return;
    }
    std::vector<float> window(kWindowFrames);
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = sample_at(i);
    for (auto _ : state) benchmark::DoNotOptimize((*segmenter)->segment(window));
}
BENCHMARK(BM_SegmentWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmbedClip(benchmark::State& state) {
    auto extractor = OnnxEmbeddingExtractor::open(bench_models() / kEmbeddingModelFile);
    if (!extractor) {
        state.SkipWithError(extractor.error().c_str());
        return;
    }
    std::vector<std::int16_t> clip(67'500);  // 250 frames of 270 samples
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = to_pcm16(sample_at(721 + i));
    for (auto _ : state) benchmark::DoNotOptimize((*extractor)->embed(clip));
}
BENCHMARK(BM_EmbedClip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Speaker labelling through ONNX Runtime with generated models of the published names, sizes and
// tensor shapes (scripts/make_speaker_fixtures.py), and the model-file checks around it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "support/special_files.h"
#include "support/temp_dir.h"
#include "transcription/speakers/speakers.h"

namespace quorla::transcription::speakers {
namespace {

namespace fs = std::filesystem;

fs::path fixtures() {
    const char* dir = std::getenv("QUORLA_FIXTURE_DIR");
    return fs::path(dir ? dir : ".") / "speakers";
}

// A models/speakers folder of the test's own.
class ModelDir {
public:
    ModelDir() { fs::create_directories(path()); }
    fs::path path() const { return m_temp / "models" / "speakers"; }

    void link(std::string_view name, const fs::path& target) const { fs::create_symlink(target, path() / name); }
    void link_generated() const {
        link(kSegmentationModelFile, fixtures() / "test" / kSegmentationModelFile);
        link(kEmbeddingModelFile, fixtures() / "test" / kEmbeddingModelFile);
    }
    // A file of `bytes` zero bytes: the right size, but no model.
    void sized(std::string_view name, std::uint64_t bytes) const {
        std::ofstream(path() / name).close();
        fs::resize_file(path() / name, bytes);
    }

private:
    testing::TempDir m_temp;
};

// Audio that the generated models understand. Over output frames [first, end) of a window, a
// DC level of 0.1 × class makes the segmentation model report that class, and a tone switched on
// and off every 100 ms, over a little noise, is the voice: the embedding model describes the
// variance of each filter-bank bin, which peaks at the tone's frequency.
void speak(std::vector<float>& audio, std::size_t window, std::size_t first_frame, std::size_t end_frame,
           int segmentation_class, double tone_hz) {
    const std::size_t from = window * 160'000 + 721 + 270 * first_frame;
    const std::size_t to = std::min(audio.size(), window * 160'000 + 721 + 270 * end_frame);
    for (std::size_t i = from; i < to; ++i) {
        const bool on = (i / 1'600) % 2 == 0;
        const double phase = 2.0 * std::numbers::pi * tone_hz * static_cast<double>(i) / 16'000.0;
        const double tone = on ? 0.3 * std::sin(phase) : 0.0;
        const double noise = static_cast<double>((i * 2'654'435'761u >> 8) & 0xffff) / 65'535.0 * 0.02 - 0.01;
        audio[i] = static_cast<float>(0.1 * segmentation_class + tone + noise);
    }
}

data::TranscriptSegment segment(std::uint64_t start_ms, std::uint64_t end_ms,
                                std::optional<std::string> speaker = std::nullopt) {
    data::TranscriptSegment s;
    s.start_ms = start_ms;
    s.end_ms = end_ms;
    s.speaker_id = std::move(speaker);
    return s;
}

constexpr double kVoiceA = 1'000.0;
constexpr const char* kModelsMissingText =
    "Speaker models are not downloaded. Install them in Settings; transcription is still available.";
constexpr double kVoiceB = 2'500.0;

TEST(SpeakersModels, ReadyOnlyWithBothFilesAtTheirExactSizes) {
    struct Case {
        const char* name;
        void (*arrange)(const ModelDir&);
        bool ready;
    };
    const Case cases[] = {
        {"generated models, through links", [](const ModelDir& d) { d.link_generated(); }, true},
        {"plain files of the exact sizes",
         [](const ModelDir& d) {
             d.sized(kSegmentationModelFile, kSegmentationModelBytes);
             d.sized(kEmbeddingModelFile, kEmbeddingModelBytes);
         },
         true},
        {"segmentation one byte short",
         [](const ModelDir& d) {
             d.sized(kSegmentationModelFile, kSegmentationModelBytes - 1);
             d.sized(kEmbeddingModelFile, kEmbeddingModelBytes);
         },
         false},
        {"embedding one byte long",
         [](const ModelDir& d) {
             d.sized(kSegmentationModelFile, kSegmentationModelBytes);
             d.sized(kEmbeddingModelFile, kEmbeddingModelBytes + 1);
         },
         false},
        {"embedding missing", [](const ModelDir& d) { d.sized(kSegmentationModelFile, kSegmentationModelBytes); },
         false},
        {"a folder in place of a model",
         [](const ModelDir& d) {
             fs::create_directory(d.path() / kSegmentationModelFile);
             d.sized(kEmbeddingModelFile, kEmbeddingModelBytes);
         },
         false},
        {"a dangling link",
         [](const ModelDir& d) {
             d.link(kSegmentationModelFile, d.path() / "gone.onnx");
             d.sized(kEmbeddingModelFile, kEmbeddingModelBytes);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelDir dir;
        c.arrange(dir);
        EXPECT_EQ(models_ready(dir.path()), c.ready);
    }
    EXPECT_FALSE(models_ready("/nonexistent/models/speakers"));
    // Whatever stands under either name instead of a file is not a model, and labelling says the
    // models are missing at once: a pipe without a writer holds nothing up.
    for (std::string_view file : {kSegmentationModelFile, kEmbeddingModelFile}) {
        for (const auto& special : testing::kSpecialFiles) {
            SCOPED_TRACE(std::string(file) + ": " + std::string(special.name));
            const ModelDir dir;
            dir.link_generated();
            fs::remove(dir.path() / file);
            ASSERT_TRUE(testing::make_special_file(dir.path() / file, special.kind));
            EXPECT_FALSE(models_ready(dir.path()));
            std::vector<data::TranscriptSegment> segments{segment(100, 9'000)};
            const Status labelled = label_speakers(dir.path(), std::vector<float>(16'000, 0.0f), segments);
            ASSERT_FALSE(labelled);
            EXPECT_EQ(std::string(labelled.error()), kModelsMissingText);
        }
    }
}

TEST(SpeakersModels, GeneratedModelsLabelTwoVoicesAcrossWindows) {
    const ModelDir dir;
    dir.link_generated();
    // 25 s: window 0 has A (local voice 0) then B (voice 1); window 1 has B (voice 0) then A
    // (voice 2); the last 5 s are A alone as voice 1.
    std::vector<float> audio(400'000, 0.0f);
    speak(audio, 0, 0, 300, 1, kVoiceA);    // 45 .. 5,107 ms
    speak(audio, 0, 300, 589, 2, kVoiceB);  // 5,107 .. 9,984 ms
    speak(audio, 1, 0, 250, 1, kVoiceB);    // 10,045 .. 14,263 ms
    speak(audio, 1, 250, 589, 3, kVoiceA);  // 14,263 .. 19,984 ms
    speak(audio, 2, 0, 589, 2, kVoiceA);    // 20,045 .. 25,000 ms (end of audio)
    std::vector<data::TranscriptSegment> segments{
        segment(15'000, 19'500),              // A
        segment(5'500, 9'500, "microphone"),  // B; replaces the fallback label
        segment(0, 4'000),                    // A, first in time
        segment(3'000, 7'000, "kept"),        // half A, half B
        segment(10'500, 14'000),              // B
        segment(20'500, 24'500),              // A
        segment(25'000, 26'000),              // after the audio
    };

    const Status status = label_speakers(dir.path(), audio, segments);
    ASSERT_TRUE(status) << status.error();
    const std::vector<std::optional<std::string>> want{"speaker-1", "speaker-2", "speaker-1", "kept",
                                                       "speaker-2", "speaker-1", std::nullopt};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].speaker_id, want[i]);
    }
}

// Damage inside a file of the exact size is the runtime's to find: it refuses the file or runs it,
// and either way labelling returns with the transcript whole.
TEST(SpeakersModels, ADamagedModelFileNeverEndsTheProgram) {
    std::vector<float> audio(160'000, 0.0f);
    speak(audio, 0, 0, 589, 1, kVoiceA);
    struct Damage {
        const char* name;
        std::uint64_t at;
        std::size_t length;
    };
    const Damage damages[] = {
        {"header damaged", 0, 64}, {"body damaged", 1u << 20, 4096}, {"tail damaged", 5'900'000, 4096}};
    for (std::string_view file : {kSegmentationModelFile, kEmbeddingModelFile}) {
        for (const auto& damage : damages) {
            SCOPED_TRACE(std::string(file) + ": " + damage.name);
            const ModelDir dir;
            for (std::string_view name : {kSegmentationModelFile, kEmbeddingModelFile})
                fs::copy_file(fixtures() / "test" / name, dir.path() / name);
            {
                std::fstream out(dir.path() / file, std::ios::in | std::ios::out | std::ios::binary);
                out.seekp(static_cast<std::streamoff>(damage.at));
                for (std::size_t i = 0; i < damage.length; ++i) out.put(static_cast<char>((i * 131 + 17) % 256));
            }
            std::vector<data::TranscriptSegment> segments{segment(100, 9'000), segment(9'000, 9'500)};
            const OpenAudio open_audio = [&]() -> Result<std::unique_ptr<MonoFrames>> {
                return std::make_unique<SpanFrames>(audio);
            };
            (void)label_speakers(dir.path(), open_audio, segments);
            EXPECT_EQ(segments.size(), 2u);
        }
    }
}

TEST(SpeakersModels, BadModelOrAudioReportsTheErrorAndKeepsTheTranscript) {
    std::vector<float> audio(160'000, 0.0f);
    speak(audio, 0, 0, 589, 1, kVoiceA);
    struct Case {
        const char* name;
        void (*arrange)(const ModelDir&);
        bool audio_opens;
        std::string error;  // "{dir}" stands for the model folder
    };
    const Case cases[] = {
        {"no models", [](const ModelDir&) {}, true, kModelsMissingText},
        {"segmentation one byte short",
         [](const ModelDir& d) {
             d.sized(kSegmentationModelFile, kSegmentationModelBytes - 1);
             d.link(kEmbeddingModelFile, fixtures() / "test" / kEmbeddingModelFile);
         },
         true, kModelsMissingText},
        {"segmentation file is not a model",
         [](const ModelDir& d) {
             d.sized(kSegmentationModelFile, kSegmentationModelBytes);
             d.link(kEmbeddingModelFile, fixtures() / "test" / kEmbeddingModelFile);
         },
         true,
         "Load model from {dir}/segmentation-3.0.onnx failed: Failed to load model because protobuf parsing failed."},
        {"embedding file is not a model",
         [](const ModelDir& d) {
             d.link(kSegmentationModelFile, fixtures() / "test" / kSegmentationModelFile);
             d.sized(kEmbeddingModelFile, kEmbeddingModelBytes);
         },
         true,
         "Load model from {dir}/wespeaker_en_voxceleb_CAM++.onnx failed: Failed to load model because protobuf parsing "
         "failed."},
        {"segmentation output of the wrong shape",
         [](const ModelDir& d) {
             d.link(kSegmentationModelFile, fixtures() / "segmentation-wrong-output.onnx");
             d.link(kEmbeddingModelFile, fixtures() / "test" / kEmbeddingModelFile);
         },
         true, "Unexpected speaker segmentation model output"},
        {"recording cannot be opened", [](const ModelDir& d) { d.link_generated(); }, false,
         "Failed to open WAV: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelDir dir;
        c.arrange(dir);
        std::vector<data::TranscriptSegment> segments{segment(100, 9'000), segment(9'000, 9'500, "microphone")};
        const auto before = segments;
        const bool audio_opens = c.audio_opens;
        const OpenAudio open_audio = [&]() -> Result<std::unique_ptr<MonoFrames>> {
            if (!audio_opens) return fail("Failed to open WAV: No such file or directory");
            return std::make_unique<SpanFrames>(audio);
        };

        const Status status = label_speakers(dir.path(), open_audio, segments);
        ASSERT_FALSE(status);
        std::string want = c.error;
        if (const auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir.path().string());
        EXPECT_EQ(std::string(status.error()), want);
        ASSERT_EQ(segments.size(), before.size());
        for (std::size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(segments[i].speaker_id, before[i].speaker_id);
    }
}

}  // namespace
}  // namespace quorla::transcription::speakers

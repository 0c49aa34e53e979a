/*
 * Entry points for labelling a finished transcript. label_speakers checks the model files, loads
 * both models, opens the audio and runs label_with over them; samples in memory take the same
 * path, wrapped as SpanFrames. apply_audio_mode_fallback is a separate step that fills in only the
 * labels still empty.
 */
#include "transcription/speakers/speakers.h"

#include <exception>
#include <system_error>

#include "core/guarded.h"
#include "transcription/speakers/embedding_extractor.h"
#include "transcription/speakers/labelling.h"
#include "transcription/speakers/segmenter.h"

namespace quorla::transcription::speakers {
namespace {

bool file_has_size(const std::filesystem::path& path, std::uint64_t bytes) {
    std::error_code error;
    // The std::error_code overloads make a missing or unreadable path a plain false instead of an
    // exception.
    if (!std::filesystem::is_regular_file(path, error) || error) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return !error && size == bytes;
}

}  // namespace

bool models_ready(const std::filesystem::path& model_dir) {
    return file_has_size(model_dir / kSegmentationModelFile, kSegmentationModelBytes) &&
           file_has_size(model_dir / kEmbeddingModelFile, kEmbeddingModelBytes);
}

Status label_speakers(const std::filesystem::path& model_dir, const OpenAudio& open_audio,
                      std::vector<data::TranscriptSegment>& segments) {
    if (!models_ready(model_dir)) return fail(std::string(kModelsMissing));
    // A throw (out of memory on a long recording, most likely) fails the labelling alone; the
    // transcript itself is unaffected.
    Status labelled;
    if (const auto thrown = guarded([&] {
            // The inner lambda gives TRY_ASSIGN a function returning Status to leave early from,
            // so an ordinary error lands in `labelled`, while `thrown` is set only by an
            // exception.
            labelled = [&]() -> Status {
                TRY_ASSIGN(auto segmenter, OnnxSegmenter::open(model_dir / kSegmentationModelFile));
                TRY_ASSIGN(auto extractor, OnnxEmbeddingExtractor::open(model_dir / kEmbeddingModelFile));
                // Opened last, so a model that fails to load leaves the recording unopened.
                TRY_ASSIGN(auto audio, open_audio());
                return label_with(*segmenter, *extractor, *audio, segments);
            }();
        }))
        return fail(thrown->reason());
    return labelled;
}

Status label_speakers(const std::filesystem::path& model_dir, std::span<const float> samples,
                      std::vector<data::TranscriptSegment>& segments) {
    // The lambda copies the span, not the samples; they need to stay alive only until this call
    // returns, as labelling finishes within it.
    return label_speakers(
        model_dir, [samples]() -> Result<std::unique_ptr<MonoFrames>> { return std::make_unique<SpanFrames>(samples); },
        segments);
}

void apply_audio_mode_fallback(std::string_view audio_mode, std::vector<data::TranscriptSegment>& segments) {
    const char* label = audio_mode == "system_audio" ? "meeting-audio"
                        : audio_mode == "microphone" ? "microphone"
                                                     : nullptr;
    // An unknown mode changes nothing.
    if (label == nullptr) return;
    for (auto& segment : segments)
        if (!segment.speaker_id) segment.speaker_id = label;
}

}  // namespace quorla::transcription::speakers

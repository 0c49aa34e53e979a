#pragma once
// On-device speech recognition: a whole recording file in 60-second windows for the final
// transcript, or one short buffer that another thread can cancel for live captions.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "data/records.h"
#include "transcription/speech_recognizer.h"

namespace quorla::transcription {

// A model file that exists but whisper.cpp cannot load: the same model serves live captions,
// the final transcript and a retry, so none of them can run until the file is replaced.
inline constexpr std::string_view kSpeechModelUnreadable =
    "The speech model file cannot be read. This meeting cannot be transcribed until the model is replaced; its "
    "audio is saved. Download the model again in Settings, then choose Retry saved audio.";

// Whether `language`, trimmed, is one a transcriber accepts: empty, "auto", or a code or full
// name the recogniser knows (compared exactly).
bool is_supported_language(std::string_view language);

class WhisperTranscriber;

// Loads a speech model file given the language and the SHA-256 the file must have.
using ModelLoader = std::function<Result<WhisperTranscriber>(
    const std::filesystem::path& model_file, std::string_view language, std::string_view expected_sha256)>;

// A loaded speech model with the language to transcribe in. Methods may be called from one
// thread at a time; a live-caption worker and a final pass each use a transcriber of their own.
class WhisperTranscriber {
public:
    // Loads the whisper.cpp model at `model_path`, only when the file it opens has the SHA-256
    // `expected_sha256` (see load_whisper_model). `language` is trimmed; empty or "auto" means
    // automatic detection, anything else must be a language the recogniser knows.
    static Result<WhisperTranscriber> with_language(const std::filesystem::path& model_path, std::string_view language,
                                                    std::string_view expected_sha256);

    // The same over an already loaded recogniser (tests use scripted ones).
    static Result<WhisperTranscriber> with_recognizer(std::shared_ptr<const SpeechRecognizer> recognizer,
                                                      std::string_view language);

    // Transcribes one buffer of 16 kHz mono samples in a decoding state of its own. Segment times
    // are `offset_ms` plus their time in the buffer. Setting `cancel` from another thread makes
    // the call fail soon after.
    Result<std::vector<data::TranscriptSegment>> transcribe_cancellable(
        std::span<const float> samples, std::string_view session_id, std::uint64_t offset_ms, bool is_final,
        std::shared_ptr<std::atomic<bool>> cancel) const;

    // Recognises `samples` in `state` and turns the result into segments; empty texts are skipped.
    static Result<std::vector<data::TranscriptSegment>> decode(RecognizerState& state,
                                                               const std::optional<std::string>& language,
                                                               std::span<const float> samples,
                                                               std::string_view session_id, std::uint64_t offset_ms,
                                                               bool is_final, const std::atomic<bool>* cancel);

    // Transcribes a recording file window by window, reusing one decoding state. Segments come
    // sorted by start and end; silent stretches are not decoded.
    Result<std::vector<data::TranscriptSegment>> transcribe_file(const std::filesystem::path& path,
                                                                 std::string_view session_id, bool is_final) const;

    // The language given at load time; nothing means automatic detection.
    const std::optional<std::string>& language() const { return m_language; }

private:
    WhisperTranscriber(std::shared_ptr<const SpeechRecognizer> recognizer, std::optional<std::string> language)
        : m_recognizer(std::move(recognizer)), m_language(std::move(language)) {}

    std::shared_ptr<const SpeechRecognizer> m_recognizer;
    std::optional<std::string> m_language;
};

}  // namespace quorla::transcription

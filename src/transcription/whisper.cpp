/*
 * Runs a speech recogniser over audio and turns its output into transcript segments with absolute
 * times. A short buffer goes through one decoding state of its own, while a file is read in
 * windows with overlapping margins, trimmed to its audible part and decoded in one reused state.
 * Both paths share the same decode step, which checks and trims the text and shifts the times. For
 * files, the margins can yield the same passage twice, so a midpoint rule picks one window's
 * version before the final sort.
 */
#include "transcription/whisper.h"

#include <sys/stat.h>

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/ids.h"
#include "core/log.h"
#include "core/utf8.h"
#include "transcription/mono_wav.h"
#include "transcription/whisper_recognizer.h"

namespace quorla::transcription {

namespace {

constexpr std::uint32_t kFramesPerMs = 16;
constexpr std::uint32_t kWindowFrames = 960'000;  // 60 s
constexpr std::uint32_t kMarginFrames = 32'000;   // 2 s read on each side of a window
constexpr std::uint32_t kContextFrames = 16'000;  // 1 s kept around the audible part
constexpr std::uint32_t kTrimStepFrames = 160;    // 10 ms, the recogniser's time step
constexpr std::uint32_t kMinimumFrames = 8'000;   // half a second

// Frame positions are 32-bit, and the nominal end of the last window of a very long file can
// exceed that range: 4,474 windows already do. Stopping at the maximum lets the later `min` with
// the total give the right end, where wrapping would give a small number.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    std::uint32_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT32_MAX : sum;
}
std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT32_MAX : product;
}
std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// Only exact zeros and non-finite samples count as silence, so even very faint noise makes a
// window audible.
bool audible(float sample) { return std::isfinite(sample) && sample != 0.0f; }

// A path as a quoted, escaped literal, so that odd characters in it show in messages.
std::string quoted(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::string out = "\"";
    for (std::size_t at = 0; at < raw.size();) {
        auto c = utf8::decode(raw, at);
        if (!c) {
            // A byte that does not decode is shown in hexadecimal and skipped alone, so decoding
            // resumes at the very next byte.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(raw[at]));
            ++at;
            continue;
        }
        switch (c->value) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c->value < 0x20 || c->value == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c->value));
                } else {
                    out.append(raw, at, c->length);
                }
        }
        at += c->length;
    }
    return out + "\"";
}

// The language to pass to the recogniser: nothing for automatic detection.
Result<std::optional<std::string>> parse_language(std::string_view language) {
    const std::string_view trimmed = utf8::trim(language);
    // Success with an empty optional means automatic detection, which callers must tell apart from
    // the failure below.
    if (trimmed.empty() || trimmed == "auto") return std::optional<std::string>();
    if (!whisper_knows_language(trimmed)) return fail("Unsupported transcription language: " + std::string(trimmed));
    return std::optional<std::string>(trimmed);
}

}  // namespace

bool is_supported_language(std::string_view language) { return parse_language(language).has_value(); }

Result<WhisperTranscriber> WhisperTranscriber::with_language(const std::filesystem::path& model_path,
                                                             std::string_view language,
                                                             std::string_view expected_sha256) {
    // The language is checked before the file is touched, so a bad language is reported even when
    // the model is missing too.
    TRY_ASSIGN(auto parsed, parse_language(language));
    struct stat st {};
    if (::stat(model_path.c_str(), &st) != 0) return fail("Model file not found: " + quoted(model_path));
    if (!utf8::validate(model_path.native())) return fail("Invalid model path");
    auto model = load_whisper_model(model_path, expected_sha256);
    if (!model) {
        // The loader's own error goes to the log only; the caller gets the fixed message, which
        // tells the user what to do.
        log::warn("Failed to load Whisper model " + quoted(model_path) + ": " + model.error());
        return fail(std::string(kSpeechModelUnreadable));
    }
    log::info("Whisper model loaded from " + quoted(model_path));
    return WhisperTranscriber(std::move(*model), std::move(parsed));
}

Result<WhisperTranscriber> WhisperTranscriber::with_recognizer(std::shared_ptr<const SpeechRecognizer> recognizer,
                                                               std::string_view language) {
    TRY_ASSIGN(auto parsed, parse_language(language));
    return WhisperTranscriber(std::move(recognizer), std::move(parsed));
}

// `cancel` is held by value, so the flag outlives the run, which sees it just as a raw pointer.
Result<std::vector<data::TranscriptSegment>> WhisperTranscriber::transcribe_cancellable(
    std::span<const float> samples, std::string_view session_id, std::uint64_t offset_ms, bool is_final,
    std::shared_ptr<std::atomic<bool>> cancel) const {
    auto state = m_recognizer->make_state();
    if (!state) return fail("Failed to create whisper state: " + state.error());
    return decode(**state, m_language, samples, session_id, offset_ms, is_final, cancel.get());
}

Result<std::vector<data::TranscriptSegment>> WhisperTranscriber::decode(
    RecognizerState& state, const std::optional<std::string>& language, std::span<const float> samples,
    std::string_view session_id, std::uint64_t offset_ms, bool is_final, const std::atomic<bool>* cancel) {
    auto recognized = state.run(samples, language, cancel);
    if (!recognized) return fail("Transcription failed: " + recognized.error());

    std::vector<data::TranscriptSegment> segments;
    segments.reserve(recognized->size());
    for (const auto& r : *recognized) {
        // One text with invalid UTF-8 fails the whole call, and the segments built so far are
        // dropped. The check comes before trimming, which would let bad bytes through.
        if (auto valid = utf8::validate(r.text); !valid) return fail("Failed to get segment text: " + valid.error());
        const std::string_view text = utf8::trim(r.text);
        if (text.empty()) continue;
        data::TranscriptSegment segment;
        segment.id = new_uuid_v4();
        segment.session_id = std::string(session_id);
        // Negative times are raised to 0 before the cast; as unsigned values they would become
        // huge.
        segment.start_ms = offset_ms + static_cast<std::uint64_t>(std::max<std::int64_t>(0, r.start.count()));
        segment.end_ms = offset_ms + static_cast<std::uint64_t>(std::max<std::int64_t>(0, r.end.count()));
        segment.text = std::string(text);
        segment.is_final = is_final;
        segments.push_back(std::move(segment));
    }
    return segments;
}

Result<std::vector<data::TranscriptSegment>> WhisperTranscriber::transcribe_file(const std::filesystem::path& path,
                                                                                 std::string_view session_id,
                                                                                 bool is_final) const {
    TRY_ASSIGN(auto wav, MonoWav::open(path));
    const std::uint32_t total = wav.total_frames();
    if (total < kMinimumFrames) return fail("Not enough audio was captured. The file has been retained.");

    // Rounds up without an addition that could overflow: 2,000,000 frames make two full windows
    // and a third of 80,000 frames.
    const std::uint32_t windows = total / kWindowFrames + (total % kWindowFrames != 0 ? 1 : 0);
    const std::uint64_t total_ms = total / kFramesPerMs;
    // A local copy, because a detected language may fill it for the rest of this file while the
    // transcriber's own setting stays as it was.
    std::optional<std::string> language = m_language;
    std::unique_ptr<RecognizerState> state;  // made at the first audible window, then reused
    std::vector<float> samples;
    std::vector<data::TranscriptSegment> kept;

    for (std::uint32_t k = 0; k < windows; ++k) {
        const std::uint32_t window_start = saturating_mul(k, kWindowFrames);
        const std::uint32_t window_end = std::min(total, saturating_mul(saturating_add(k, 1), kWindowFrames));
        // In a file of 2,000,000 frames, window 1 spans 960,000–1,920,000 and reads
        // 928,000–1,952,000. The first window has no left margin, and the last one stops at the
        // total.
        const std::uint32_t read_start = saturating_sub(window_start, kMarginFrames);
        const std::uint32_t read_end = std::min(total, saturating_add(window_end, kMarginFrames));
        TRY(wav.read(read_start, read_end - read_start, samples));

        const auto first = std::find_if(samples.begin(), samples.end(), audible);
        // A silent window is skipped before any state is made, which the check after the loop
        // relies on.
        if (first == samples.end()) continue;
        const auto last = std::find_if(samples.rbegin(), samples.rend(), audible);
        const auto first_index = static_cast<std::uint32_t>(first - samples.begin());
        // Converts the reverse iterator to a forward index: with 5 samples and the last audible
        // one at index 3, `rend - last` is 4, less 1 is 3.
        const auto last_index = static_cast<std::uint32_t>(samples.rend() - last - 1);
        // Keep a second of context on each side, starting on a 10 ms boundary.
        const std::uint32_t trim_start =
            saturating_sub(first_index, kContextFrames) / kTrimStepFrames * kTrimStepFrames;
        // `last_index + 1` makes the end exclusive, and the limit keeps the context within the
        // samples read.
        const std::uint32_t trim_end =
            std::min(static_cast<std::uint32_t>(samples.size()), saturating_add(last_index + 1, kContextFrames));

        if (!state) {
            auto made = m_recognizer->make_state();
            if (!made) return fail("Failed to create whisper state: " + made.error());
            state = std::move(*made);
        }
        // Times must count from the start of the file, so both the read position and the trim are
        // added. With a read start of 928,000 and a first audible index of 20,050, the trim is
        // 4,000 and the offset 58,250 ms. Both parts are multiples of 160 frames, so the division
        // is exact.
        const std::uint64_t offset_ms = (std::uint64_t{read_start} + trim_start) / kFramesPerMs;
        TRY_ASSIGN(auto segments,
                   decode(*state, language, std::span<const float>(samples).subspan(trim_start, trim_end - trim_start),
                          session_id, offset_ms, is_final, nullptr));
        // Detection is only trusted once it has produced text; then every later window uses it.
        if (!language && !segments.empty()) language = state->detected_language();

        // A passage heard in the margins of two windows is kept by the window holding its middle.
        const std::uint64_t window_start_ms = window_start / kFramesPerMs;
        const std::uint64_t window_end_ms = window_end / kFramesPerMs;
        for (auto& segment : segments) {
            // The recogniser may report an end past the audio. Cutting it to the total also keeps
            // the midpoint inside the last window, whose end in milliseconds is that same total.
            segment.end_ms = std::min(segment.end_ms, total_ms);
            if (segment.start_ms >= segment.end_ms) continue;
            // Halving the difference avoids adding two large times. A segment of 59,000–62,000 ms
            // has its midpoint at 60,500, so window 1 keeps it and window 0 drops its own copy.
            // The range is half-open, so a midpoint of exactly 60,000 belongs to window 1 alone.
            const std::uint64_t midpoint = segment.start_ms + (segment.end_ms - segment.start_ms) / 2;
            if (window_start_ms <= midpoint && midpoint < window_end_ms) kept.push_back(std::move(segment));
        }
    }

    // No state means that no window had an audible sample. Audible audio in which no text was
    // recognised is not an error and returns an empty list.
    if (!state) {
        return fail("No audio signal was captured. Check your audio source and try again. The file has been retained.");
    }
    // Windows run in order, but segments from neighbouring margins can still interleave, so the
    // joined list is sorted; equal times keep the order in which they were found.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return std::tie(a.start_ms, a.end_ms) < std::tie(b.start_ms, b.end_ms);
    });
    return kept;
}

}  // namespace quorla::transcription

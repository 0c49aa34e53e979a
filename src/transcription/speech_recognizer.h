#pragma once
// The speech recogniser behind `WhisperTranscriber`: whisper.cpp in the application, scripted
// stand-ins in tests of the windowing. A recogniser is a loaded model; its decoding states hold
// the working memory of one run at a time and can be reused for many runs.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorla::transcription {

// One segment of a run, timed from the start of the buffer that was recognised.
struct RecognizedSegment {
    std::chrono::milliseconds start{0};
    std::chrono::milliseconds end{0};
    std::string text;  // the recogniser's bytes as they came, not yet checked as UTF-8
};

// Working memory for runs of one recogniser. Used by one thread at a time.
class RecognizerState {
public:
    virtual ~RecognizerState() = default;

    // Recognises 16 kHz mono samples. `language` is a code or name the recogniser knows, or
    // nothing for automatic detection. `cancel`, when given, is polled during the run, and a run
    // that sees it set fails. An error is the recogniser's own text.
    virtual Result<std::vector<RecognizedSegment>> run(std::span<const float> samples,
                                                       const std::optional<std::string>& language,
                                                       const std::atomic<bool>* cancel) = 0;

    // The language code the last run detected, if it detected one.
    virtual std::optional<std::string> detected_language() const = 0;
};

// A loaded speech model. States made from it may run on different threads at the same time.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // A fresh decoding state, or the recogniser's error text.
    virtual Result<std::unique_ptr<RecognizerState>> make_state() const = 0;
};

}  // namespace quorla::transcription

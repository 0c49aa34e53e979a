#pragma once
// Stand-ins for the speech recogniser: a scripted one that behaves like the generated test model
// unless told otherwise, and a forwarding wrapper that records every run of any recogniser, so
// that one windowing suite can watch both the script and the real whisper.cpp.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transcription/speech_recognizer.h"

namespace quorla::testing {

using transcription::RecognizedSegment;
using transcription::RecognizerState;
using transcription::SpeechRecognizer;

// What the generated model says: one segment " Quorla fixture words." for the first second of
// each 30 s that whisper.cpp works through, in English.
inline constexpr const char* kFixtureText = " Quorla fixture words.";

inline std::vector<RecognizedSegment> fixture_segments(std::size_t sample_count) {
    using std::chrono::milliseconds;
    std::vector<RecognizedSegment> out;
    if (sample_count < 400) return out;
    // whisper.cpp's spectrogram length in 10 ms steps; it stops with less than 100 ms left.
    const std::size_t steps = 1 + (sample_count - 200) / 160;
    for (std::size_t seek = 0; seek + 10 < steps; seek += 3'000) {
        const auto t0 = milliseconds(seek * 10);
        out.push_back({t0, t0 + milliseconds(1'000), kFixtureText});
    }
    return out;
}

struct Run {
    std::size_t samples = 0;
    std::optional<std::string> language;
    bool cancellable = false;
};

// Runs as the script says. The script sees the run's number (from 0, across all states) and the
// samples; without a script it answers like the generated model.
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    using Script = std::function<Result<std::vector<RecognizedSegment>>(std::size_t run, std::span<const float>)>;

    explicit ScriptedRecognizer(Script script = {}, std::string detected = "en")
        : m_script(std::move(script)), m_detected(std::move(detected)) {}

    Result<std::unique_ptr<RecognizerState>> make_state() const override {
        if (m_state_error) return fail(*m_state_error);
        return std::make_unique<State>(*this);
    }

    // Makes every later make_state fail with `error`.
    void fail_states(std::string error) { m_state_error = std::move(error); }
    // The language the next runs report as detected.
    void detect(std::string code) { m_detected = std::move(code); }

private:
    class State final : public RecognizerState {
    public:
        explicit State(const ScriptedRecognizer& owner) : m_owner(owner) {}
        Result<std::vector<RecognizedSegment>> run(std::span<const float> samples, const std::optional<std::string>&,
                                                   const std::atomic<bool>* cancel) override {
            if (cancel && cancel->load()) return fail("aborted");
            const std::size_t n = m_owner.m_runs++;
            return m_owner.m_script ? m_owner.m_script(n, samples) : fixture_segments(samples.size());
        }
        std::optional<std::string> detected_language() const override { return m_owner.m_detected; }

    private:
        const ScriptedRecognizer& m_owner;
    };

    Script m_script;
    std::string m_detected;
    std::optional<std::string> m_state_error;
    mutable std::size_t m_runs = 0;
};

// Forwards to another recogniser and writes down each state made and each run.
class RecordingRecognizer final : public SpeechRecognizer {
public:
    explicit RecordingRecognizer(std::shared_ptr<const SpeechRecognizer> inner) : m_inner(std::move(inner)) {}

    Result<std::unique_ptr<RecognizerState>> make_state() const override {
        auto state = m_inner->make_state();
        if (!state) return fail(state.error());
        ++m_states;
        return std::make_unique<State>(std::move(*state), m_runs);
    }

    int states_made() const { return m_states; }
    const std::vector<Run>& runs() const { return m_runs; }

private:
    class State final : public RecognizerState {
    public:
        State(std::unique_ptr<RecognizerState> inner, std::vector<Run>& runs)
            : m_inner(std::move(inner)), m_runs(runs) {}
        Result<std::vector<RecognizedSegment>> run(std::span<const float> samples,
                                                   const std::optional<std::string>& language,
                                                   const std::atomic<bool>* cancel) override {
            m_runs.push_back({samples.size(), language, cancel != nullptr});
            return m_inner->run(samples, language, cancel);
        }
        std::optional<std::string> detected_language() const override { return m_inner->detected_language(); }

    private:
        std::unique_ptr<RecognizerState> m_inner;
        std::vector<Run>& m_runs;
    };

    std::shared_ptr<const SpeechRecognizer> m_inner;
    mutable int m_states = 0;
    mutable std::vector<Run> m_runs;
};

}  // namespace quorla::testing

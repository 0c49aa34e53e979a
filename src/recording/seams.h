#pragma once
// What final processing and recovery need of the rest of the application, kept to small
// interfaces of their own so that this library does not depend on the application shell: the
// shell adapts its diagnostics handle to `DiagnosticsSink`.

#include <memory>
#include <string_view>

namespace quorla::recording {

// The outcome reports the recording subsystem queues.
enum class DiagnosticsEvent {
    AudioSourceFallback,
    RecordingSaved,
    RecordingFailed,
    TranscriptionSaved,
    TranscriptionFailed,
};

// The report kind as the diagnostics store writes it ("transcription_saved").
std::string_view event_name(DiagnosticsEvent event);

// Opt-in diagnostics. `enqueue` may be called from any thread, never throws and never reports a
// failure: without the user's consent it does nothing.
class DiagnosticsSink {
public:
    DiagnosticsSink() = default;
    DiagnosticsSink(const DiagnosticsSink&) = delete;
    DiagnosticsSink& operator=(const DiagnosticsSink&) = delete;
    virtual ~DiagnosticsSink() = default;

    virtual void enqueue(DiagnosticsEvent event) = 0;
};

// Records nothing; for builds and tests without diagnostics.
class NoDiagnostics final : public DiagnosticsSink {
public:
    void enqueue(DiagnosticsEvent) override {}
};

}  // namespace quorla::recording

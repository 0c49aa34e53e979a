#pragma once
// Opt-in diagnostics as every library queues them: one event kind and one sink, so that the
// recording library and the application shell report through the same handle without an
// adapter. The application extends the sink with its start-up and consent hooks
// (app/diagnostics_sink.h).
//
// Threading: `enqueue` may be called from any thread.

#include <optional>
#include <string_view>

#include "core/json.h"

namespace quorla {

enum class DiagnosticsEvent {
    LaunchReady,
    LaunchFailed,
    RecordingStarted,
    RecordingStartFailed,
    AudioSourceFallback,
    RecordingSaved,
    RecordingFailed,
    TranscriptionSaved,
    TranscriptionFailed,
    SummarySaved,
    SummaryFailed,
    Crash,
    Hang,
};

// The report kind as the diagnostics store writes it ("transcription_saved").
std::string_view event_name(DiagnosticsEvent event);

class DiagnosticsSink {
public:
    DiagnosticsSink() = default;
    DiagnosticsSink(const DiagnosticsSink&) = delete;
    DiagnosticsSink& operator=(const DiagnosticsSink&) = delete;
    virtual ~DiagnosticsSink() = default;

    // Queues one report when the user has consented; otherwise does nothing. Never throws and
    // never reports a failure.
    virtual void enqueue(DiagnosticsEvent event, std::optional<Json> native_details = std::nullopt) = 0;
};

}  // namespace quorla

#pragma once
// What the application needs of opt-in diagnostics: start its tasks, queue outcome events and
// keep the hang observer in line with the user's consent. The diagnostics subsystem supplies
// the real implementation; until then `inert_diagnostics` records nothing.
//
// Threading: every method may be called from any thread and never reports a failure.

#include <memory>
#include <optional>

#include "core/json.h"

namespace quorla::app {

class App;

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

class DiagnosticsSink {
public:
    DiagnosticsSink() = default;
    DiagnosticsSink(const DiagnosticsSink&) = delete;
    DiagnosticsSink& operator=(const DiagnosticsSink&) = delete;
    virtual ~DiagnosticsSink() = default;

    // Records the launch, starts the upload loop and, with consent, the crash intake.
    virtual void start(App& app) = 0;
    // Queues one report when the user has consented; otherwise does nothing.
    virtual void enqueue(DiagnosticsEvent event, std::optional<Json> native_details = std::nullopt) = 0;
    // Subscribes or unsubscribes the hang observer according to the current consent.
    virtual void sync_metric_observer(App& app) = 0;
};

std::shared_ptr<DiagnosticsSink> inert_diagnostics();

}  // namespace quorla::app

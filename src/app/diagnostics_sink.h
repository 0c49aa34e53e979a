#pragma once
// What the application needs of opt-in diagnostics: the shared sink every library queues its
// outcome events through, plus starting its tasks and keeping the hang observer in line with
// the user's consent. The diagnostics subsystem supplies the real implementation; until then
// `inert_diagnostics` records nothing.
//
// Threading: every method may be called from any thread and never reports a failure.

#include <memory>

#include "core/diagnostics_sink.h"

namespace quorla::app {

class App;

using quorla::DiagnosticsEvent;

class DiagnosticsSink : public quorla::DiagnosticsSink {
public:
    // Records the launch, starts the upload loop and, with consent, the crash intake.
    virtual void start(App& app) = 0;
    // Subscribes or unsubscribes the hang observer according to the current consent.
    virtual void sync_metric_observer(App& app) = 0;
};

std::shared_ptr<DiagnosticsSink> inert_diagnostics();

}  // namespace quorla::app

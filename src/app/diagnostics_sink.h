#pragma once
// What the application needs of opt-in diagnostics: the shared sink every library queues its
// outcome events through, plus starting its tasks and keeping the hang observer in line with
// the user's consent. The diagnostics subsystem supplies the real implementation; until then
// `inert_diagnostics` records nothing.
//
// Threading: every method may be called from any thread and never reports a failure.

#include <memory>
#include <string_view>

#include "core/diagnostics_sink.h"
#include "core/json.h"
#include "core/result.h"

namespace quorla::app {

class App;

using quorla::DiagnosticsEvent;

// The user's answer as the interface reads it.
struct DiagnosticsConsent {
    bool available = false;  // diagnostics can be used in this run
    bool asked = false;      // the user has answered at least once
    bool enabled = false;    // diagnostics are on

    Json to_json() const;  // {"available","asked","enabled"}
    bool operator==(const DiagnosticsConsent&) const = default;
};

// The one text of every failed consent change.
inline constexpr std::string_view kConsentSaveFailed = "Could not save your diagnostics preference. Please try again.";

class DiagnosticsSink : public quorla::DiagnosticsSink {
public:
    // Without a diagnostics store: unavailable, and every change fails.
    virtual DiagnosticsConsent consent() { return {}; }
    // The consent after the change, or kConsentSaveFailed.
    virtual Result<DiagnosticsConsent> set_consent(bool) { return fail(std::string(kConsentSaveFailed)); }
    // Records the launch, starts the upload loop and, with consent, the crash intake.
    virtual void start(App& app) = 0;
    // Subscribes or unsubscribes the hang observer according to the current consent.
    virtual void sync_metric_observer(App& app) = 0;
};

std::shared_ptr<DiagnosticsSink> inert_diagnostics();

}  // namespace quorla::app

/*
 * Turns diagnostics values into their outward form: an event kind into its fixed report name, and
 * the consent flags into a JSON object.
 */
#include "core/diagnostics_sink.h"

namespace quorla {

std::string_view event_name(DiagnosticsEvent event) {
    // There is no default case, so a compiler that checks enum switches can point out an
    // enumerator added without a name.
    switch (event) {
        case DiagnosticsEvent::LaunchReady: return "launch_ready";
        case DiagnosticsEvent::LaunchFailed: return "launch_failed";
        case DiagnosticsEvent::RecordingStarted: return "recording_started";
        case DiagnosticsEvent::RecordingStartFailed: return "recording_start_failed";
        case DiagnosticsEvent::AudioSourceFallback: return "audio_source_fallback";
        case DiagnosticsEvent::RecordingSaved: return "recording_saved";
        case DiagnosticsEvent::RecordingFailed: return "recording_failed";
        case DiagnosticsEvent::TranscriptionSaved: return "transcription_saved";
        case DiagnosticsEvent::TranscriptionFailed: return "transcription_failed";
        case DiagnosticsEvent::SummarySaved: return "summary_saved";
        case DiagnosticsEvent::SummaryFailed: return "summary_failed";
        case DiagnosticsEvent::Crash: return "crash";
        case DiagnosticsEvent::Hang: return "hang";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

// All three keys are written even when false, as in the default consent of a sink without a store.
Json DiagnosticsConsent::to_json() const {
    Json out = Json::object();
    out["available"] = available;
    out["asked"] = asked;
    out["enabled"] = enabled;
    return out;
}

}  // namespace quorla

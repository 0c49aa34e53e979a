/*
 * Gives each report kind a fixed text name; the views point at string literals and so stay valid
 * for the life of the program.
 */
#include "recording/seams.h"

namespace quorla::recording {

std::string_view event_name(DiagnosticsEvent event) {
    switch (event) {
        case DiagnosticsEvent::AudioSourceFallback: return "audio_source_fallback";
        case DiagnosticsEvent::RecordingSaved: return "recording_saved";
        case DiagnosticsEvent::RecordingFailed: return "recording_failed";
        case DiagnosticsEvent::TranscriptionSaved: return "transcription_saved";
        case DiagnosticsEvent::TranscriptionFailed: return "transcription_failed";
    }
    // Reached only by a value without a case above.
    return "unknown";
}

}  // namespace quorla::recording

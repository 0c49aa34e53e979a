/*
 * Decides whether a recording may start and provides the diagnostics sink that discards its
 * events.
 */
#include "app/app_state.h"

namespace quorla::app {

// Quitting is tested first, so its message wins even while a capture is still running.
Status check_recording_allowed(const AppState& state, const RecordingState& recording) {
    if (state.exiting.load()) return fail("The app is saving and closing");
    if (recording.is_recording) return fail("Already recording");
    return {};
}

namespace {

class InertDiagnostics final : public DiagnosticsSink {
public:
    void enqueue(DiagnosticsEvent, std::optional<quorla::NativeDetails>) override {}
};

}  // namespace

std::shared_ptr<DiagnosticsSink> inert_diagnostics() { return std::make_shared<InertDiagnostics>(); }

}  // namespace quorla::app

#pragma once
// What final processing and recovery need of the rest of the application, kept to small
// interfaces of their own so that this library does not depend on the application shell.
// Diagnostics go through the shared sink of the core library, which the shell's diagnostics
// handle implements.

#include <optional>

#include "core/diagnostics_sink.h"

namespace quorla::recording {

// The reports this library queues: AudioSourceFallback, RecordingSaved, RecordingFailed,
// TranscriptionSaved and TranscriptionFailed.
using quorla::DiagnosticsEvent;
using quorla::DiagnosticsSink;
using quorla::event_name;

// Records nothing; for builds and tests without diagnostics.
class NoDiagnostics final : public DiagnosticsSink {
public:
    void enqueue(DiagnosticsEvent, std::optional<quorla::NativeDetails>) override {}
};

}  // namespace quorla::recording

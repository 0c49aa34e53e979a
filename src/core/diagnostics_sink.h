#pragma once
// Opt-in diagnostics as every library queues them: one event kind and one sink, so that the
// recording library and the application shell report through the same handle without an
// adapter. The application extends the sink with its start-up and consent hooks
// (app/diagnostics_sink.h).
//
// Threading: `enqueue` may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Code offsets of a crash or hang in the application's own executable image.
struct AppFrames {
    std::string image;                   // the image's id, a lower-case hyphenated UUID
    std::vector<std::uint32_t> offsets;  // at most 4 distinct offsets, in the order found
};

// The numbers a crash or hang report carries.
struct NativeReport {
    std::uint8_t signal = 0;     // the crash's signal number in the collector's (Darwin) numbering
    std::uint8_t exception = 0;  // the crash's exception type; 0 for none
    std::optional<AppFrames> frames;
};

// The launch a crash belongs to.
struct NativeLaunch {
    std::uint32_t pid = 0;
    std::int64_t started = 0;  // Unix ms
};

// What only the crash and hang intakes pass: the report's numbers and what decides whether it
// may be queued.
struct NativeDetails {
    std::optional<NativeLaunch> launch;  // crashes only
    std::string fingerprint;             // identity of the crash or hang, queued once
    NativeReport report;
    std::int64_t period_start = 0;  // Unix ms; a crash gives its capture time for both
    std::int64_t period_end = 0;
};

class DiagnosticsSink {
public:
    DiagnosticsSink() = default;
    DiagnosticsSink(const DiagnosticsSink&) = delete;
    DiagnosticsSink& operator=(const DiagnosticsSink&) = delete;
    virtual ~DiagnosticsSink() = default;

    // Queues one report when the user has consented; otherwise does nothing. Never throws and
    // never reports a failure.
    virtual void enqueue(DiagnosticsEvent event, std::optional<NativeDetails> native = std::nullopt) = 0;
};

}  // namespace quorla

#pragma once
// Opt-in diagnostics as every library queues them: one event kind and one sink, so that the
// recording library, the application shell and the diagnostics store report through the same
// handle without an adapter. The sink also carries the user's consent and the start of its own
// tasks, which run on the threads the application lends it (DiagnosticsExecutor).
//
// Threading: every method may be called from any thread and never reports a failure.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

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

// The threads diagnostics does its work on, lent by the application.
//
// Threading: both may be called from any thread.
class DiagnosticsExecutor {
public:
    DiagnosticsExecutor() = default;
    DiagnosticsExecutor(const DiagnosticsExecutor&) = delete;
    DiagnosticsExecutor& operator=(const DiagnosticsExecutor&) = delete;
    virtual ~DiagnosticsExecutor() = default;

    // Runs `task` on a thread that may block once `delay` has passed; what it throws is logged
    // as "<name> failed".
    virtual void run_blocking_after(std::chrono::milliseconds delay, std::string_view name,
                                    std::function<void()> task) = 0;
    // Runs `task` on the main thread; throws when it cannot be posted.
    virtual void run_on_main(std::function<void()> task) = 0;
};

// The sink every library queues through. Without a diagnostics store it is unavailable: every
// consent change fails and start-up does nothing.
class DiagnosticsSink {
public:
    DiagnosticsSink() = default;
    DiagnosticsSink(const DiagnosticsSink&) = delete;
    DiagnosticsSink& operator=(const DiagnosticsSink&) = delete;
    virtual ~DiagnosticsSink() = default;

    // Queues one report when the user has consented; otherwise does nothing. Never throws and
    // never reports a failure.
    virtual void enqueue(DiagnosticsEvent event, std::optional<NativeDetails> native = std::nullopt) = 0;

    virtual DiagnosticsConsent consent() { return {}; }
    // The consent after the change, or kConsentSaveFailed.
    virtual Result<DiagnosticsConsent> set_consent(bool) { return fail(std::string(kConsentSaveFailed)); }
    // Records the launch, starts the upload loop and, with consent, the crash intake, whose
    // scans run on `executor` (kept as long as they do).
    virtual void start(std::shared_ptr<DiagnosticsExecutor> executor) { (void)executor; }
    // Subscribes or unsubscribes the hang observer according to the current consent.
    virtual void sync_metric_observer(DiagnosticsExecutor& executor) { (void)executor; }
    // The process ends without running destructors: closes the store whole (its write-ahead
    // files go with the last connection). Nothing is queued after it.
    virtual void close_at_exit() {}
};

}  // namespace quorla

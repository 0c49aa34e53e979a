#pragma once
// Everything final processing reaches outside the meeting: the store, the data folder, the
// interface's events, diagnostics, the transcription lock, the exiting flag and the two
// follow-up steps owned by other subsystems. The shell builds one from its application state;
// tests build one from parts of their own.
//
// Threading: the referenced objects must outlive every call that uses the context and carry
// their own locking; the context itself is only read.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/event_sink.h"
#include "recording/seams.h"
#include "transcription/whisper.h"

namespace quorla::data {
class Repository;
}

namespace quorla::recording {

class PendingEnds;

// What became of an automatic cloud summary that could be run. `error` is the summary's own
// failure: it is reported to the interface and never fails the processing.
struct SummaryOutcome {
    std::optional<std::string> error;
};

// Runs the automatic cloud summary of a meeting to completion on the calling thread (it claims
// the meeting's summary run and emits its own events). An error means it could not be run at
// all, and fails the processing.
using AutomaticSummary = std::function<Result<SummaryOutcome>(std::string_view session_id)>;

// Exports the meeting's note into the configured Obsidian vault; the error is only reported.
using ObsidianExport = std::function<Status(std::string_view session_id)>;

struct ProcessingContext {
    data::Repository& repository;
    // The data folder: recordings, models and models/speakers live in it.
    std::filesystem::path data_dir;
    platform::EventSink& events;
    DiagnosticsSink& diagnostics;
    // Serialises final transcriptions across meetings; taken and released on the processing
    // thread.
    std::mutex& transcription_lock;
    // Set once when the application begins to quit; never cleared.
    const std::atomic<bool>& exiting;
    // Each step is skipped while unset, as in a test of the pipeline alone.
    AutomaticSummary automatic_summary;
    ObsidianExport obsidian_export;
    // Waits between two tries of a write the store refused; unset means a real sleep.
    std::function<void(std::chrono::milliseconds)> retry_sleep;
    // Loads the speech model file for the final transcript, only when it is the published file
    // (the application's digests); its error fails the transcription. Unset: no model file is
    // trusted, and the transcription fails with the unreadable model's sentence.
    std::function<Result<transcription::WhisperTranscriber>(const std::filesystem::path& model_file,
                                                            std::string_view language)>
        load_speech_model;
    // The list of meetings whose end the store refuses, each until the end is stored; unset: none kept.
    PendingEnds* pending_ends = nullptr;
};

}  // namespace quorla::recording

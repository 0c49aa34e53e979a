#pragma once
// The writes that end a meeting's pipeline are the ones a meeting cannot do without: the end
// time and audio path of a recording, its final transcript, and its status (a meeting left
// "recording" or "processing" reads as still running until the next start). When the store
// refuses one because another program holds the database or the disk is full, it is kept and
// tried again, with back-off, for as long as the process lives (a quit waits for it like for
// any running pipeline), and the interface is told that the meeting is not saved yet and why.
//
// Threading: runs on the pipeline's thread and blocks it between the tries. No try waits for
// the other program's lock, so the store's connection stays free for the reads of the
// interface meanwhile.

#include <chrono>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "recording/capture_context.h"
#include "recording/processing_context.h"

namespace quorla::recording {

inline constexpr std::string_view kEndNotSavedBusy =
    "This meeting is not saved yet: another program is using the meeting database. Its audio is kept, and the "
    "meeting is saved as soon as the database is free.";
inline constexpr std::string_view kEndNotSavedFull =
    "This meeting is not saved yet: the disk is full. Its audio is kept; free some space and the meeting is "
    "saved by itself.";

// The first pause after a refused try; each further one doubles, up to the last.
inline constexpr std::chrono::milliseconds kEndRetryFirst{250};
inline constexpr std::chrono::milliseconds kEndRetryLast{5'000};

// Runs `write` until the store accepts it. A refusal (busy or full) emits
// `recording-save-status` {sessionId, saved: false, message} and waits (the context's
// retry_sleep) before the next try; a write that lands after a refusal emits
// {sessionId, saved: true, message: ""}. Any other error is returned at once. `on_refused`,
// when set, runs once before the first wait.
Status store_until_accepted(const ProcessingContext& context, std::string_view session_id,
                            const std::function<Status()>& write, const std::function<void()>& on_refused = {});

inline Status store_until_accepted(const CaptureContext& context, std::string_view session_id,
                                   const std::function<Status()>& write, const std::function<void()>& on_refused = {}) {
    return store_until_accepted(context.processing, session_id, write, on_refused);
}

}  // namespace quorla::recording

#pragma once
// The writes that end a recording (its end time and audio path, then its status) are the ones
// a meeting cannot do without: a meeting left "recording" reads as still running until the
// next start. When the store refuses one because another program holds the database or the
// disk is full, it is kept and tried again, with back-off, for as long as the process lives
// (a quit waits for it like for any running pipeline), and the interface is told that the
// meeting is not saved yet and why.
//
// Threading: runs on the recording thread and blocks it between the tries.

#include <chrono>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "recording/capture_context.h"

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
// `recording-save-status` {sessionId, saved: false, message} and waits before the next try; a
// write that lands after a refusal emits {sessionId, saved: true, message: ""}. Any other
// error is returned at once. `on_refused`, when set, runs once before the first wait.
Status store_until_accepted(const CaptureContext& context, std::string_view session_id,
                            const std::function<Status()>& write, const std::function<void()>& on_refused = {});

}  // namespace quorla::recording

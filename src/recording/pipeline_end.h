#pragma once
// The end of a meeting's pipeline, the same for a recording and for a retried transcription:
// the final status is stored (kept and retried while the store refuses it, see end_store.h),
// then the meeting is let go and the interface is told how it ended.
//
// Threading: runs on the pipeline's thread and blocks it until the status is stored.

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "recording/processing_context.h"

namespace quorla::recording {

struct PipelineEnd {
    // What the log's error line starts with: "Recording pipeline failed for ".
    std::string_view failure_log;
    // Runs after a failure's status is stored and before the meeting is let go. May be unset.
    std::function<void()> after_failure;
    // Lets go of the meeting (it stops being busy). Runs once the status is stored.
    std::function<void()> release;
};

// `result` is the processing's: the number of final segments or the failure text. Success
// stores "ready" and emits `transcription-complete` {sessionId, segmentCount}; a failure stores
// "failed" with its text ("interrupted" once the application is quitting), logs it and emits
// `transcription-error` {sessionId, error}.
void end_pipeline(const ProcessingContext& context, std::string_view session_id, const Result<std::size_t>& result,
                  const PipelineEnd& end);

}  // namespace quorla::recording

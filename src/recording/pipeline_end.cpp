#include "recording/pipeline_end.h"

#include <string>

#include "core/json.h"
#include "core/log.h"
#include "data/repository.h"
#include "platform/events.h"
#include "recording/end_store.h"
#include "recording/process.h"

namespace quorla::recording {

namespace {

// A failure of another kind than a refusal is passed over: the meeting's state cannot be
// stored anyway, and the next start recovers a meeting left busy.
void store_status(const ProcessingContext& context, std::string_view id, std::string_view status,
                  std::optional<std::string_view> error) {
    (void)store_until_accepted(context, id, [&] { return context.repository.set_session_status(id, status, error); });
}

}  // namespace

void end_pipeline(const ProcessingContext& context, std::string_view session_id, const Result<std::size_t>& result,
                  const PipelineEnd& end) {
    const std::string id(session_id);
    if (result) {
        store_status(context, id, "ready", std::nullopt);
        if (end.release) end.release();
        context.events.emit(events::kTranscriptionComplete, Json{{"sessionId", id}, {"segmentCount", *result}});
        return;
    }
    const bool exiting = context.exiting.load(std::memory_order_acquire);
    // A quit during the pipeline is an orderly end, not a failure: the meeting keeps its audio
    // for Retry saved audio.
    if (exiting && result.error().kind() == ErrorKind::Exiting)
        log::info("The app is closing: the meeting " + id + " is saved and left interrupted, to be transcribed later");
    else log::error(std::string(end.failure_log) + id + ": " + result.error());
    store_status(context, id, exiting ? "interrupted" : "failed", result.error());
    if (end.after_failure) end.after_failure();
    // A quit waits for the pipeline: it ends only once the meeting's final state is stored.
    if (end.release) end.release();
    context.events.emit(events::kTranscriptionError, Json{{"sessionId", id}, {"error", result.error()}});
}

}  // namespace quorla::recording

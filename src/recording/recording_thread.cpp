// The body of the recording thread that start_recording starts for each meeting.
#include <exception>
#include <filesystem>
#include <string>

#include "core/guarded.h"
#include "core/log.h"
#include "core/time.h"
#include "data/repository.h"
#include "platform/events.h"
#include "recording/capture.h"
#include "recording/end_store.h"
#include "recording/pipeline_end.h"
#include "recording/process.h"
#include "core/utf8.h"

namespace quorla::recording {
namespace {

// A throw out of the capture counts as its failure, so the meeting still gets its end.
Result<std::size_t> capture_or_failure(const CaptureContext& context, const CaptureInputs& inputs) {
    Result<std::size_t> result = fail("Recording failed");
    if (const auto thrown = guarded([&] { result = capture(context, inputs); }))
        result = fail("Recording failed: " + thrown->reason());
    return result;
}

// A failed meeting still gets an end time, and the audio path when a usable file exists.
void store_failure_end(const CaptureContext& context, const CaptureInputs& inputs) {
    auto& repository = context.processing.repository;
    auto session = repository.get_session(inputs.session_id);
    if (session && *session && (*session)->ended_at) return;
    const SystemTime now = context.utc_now ? context.utc_now() : std::chrono::system_clock::now();
    std::optional<std::string> path;
    std::error_code ec;
    const auto& native = inputs.recording_path.native();
    if (std::filesystem::is_regular_file(inputs.recording_path, ec) && utf8::validate(native).has_value())
        path = native;
    (void)store_until_accepted(context, inputs.session_id, [&] {
        return repository.update_session_end(inputs.session_id, format_rfc3339(now), path);
    });
}

}  // namespace

void run_recording(const CaptureContext& context, const CaptureInputs& inputs) {
    run_guarded("Recording thread", [&] {
        const std::string& id = inputs.session_id;
        auto result = capture_or_failure(context, inputs);

        if (inputs.start_reporter && !inputs.start_reporter->used())
            inputs.start_reporter->report(fail(result ? Error(std::string(kEndedBeforeStart)) : result.error()));

        // The meeting stays busy until its status is stored, so the interface keeps showing it
        // as finishing while a refused write waits.
        end_pipeline(context.processing, id, result,
                     {.failure_log = "Recording pipeline failed for ",
                      .after_failure = [&] { store_failure_end(context, inputs); },
                      .release = [&] { context.recording_state.finish_session(id); }});
    });
}

}  // namespace quorla::recording

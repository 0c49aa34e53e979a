// Retried transcription and the retained recording audio.
#include <exception>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/audio_cleanup_signal.h"
#include "app/commands/register_commands.h"
#include "data/meeting_gone.h"
#include "platform/events.h"
#include "app/recording_bridge.h"
#include "app/speech_model_check.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/time.h"
#include "data/repository.h"
#include "models/model_files.h"
#include "recording/pipeline_end.h"
#include "recording/process.h"

namespace quorla::app {

namespace {

constexpr std::string_view kRetryBusy = "This meeting is already recording or processing";
constexpr std::string_view kRetryModelMissing = "Download the selected speech model in Settings first";
constexpr std::string_view kRetryWindowEnded = "The window to re-transcribe this recording has ended.";
constexpr std::string_view kNoAudioToRemove = "This meeting has no retained audio";
constexpr std::string_view kRemoveBusy = "Wait until recording and transcription finish before removing audio.";

// The retried transcription's thread: final processing, then the same end as a recording's.
// An exception out of the processing counts as its failure, so the meeting never stays busy.
void run_retry(AppState& state, const std::shared_ptr<RecordingLink>& link, const std::string& id,
               const data::UserSettings& settings) {
    const recording::ProcessingContext context = link->processing_context();
    // A starting value only: process() replaces it, or the branch below does after a throw. A
    // thrown reason of "disk full" ends as "Transcription failed: disk full".
    Result<std::size_t> result = fail("Transcription failed");
    if (const auto thrown = guarded([&] { result = recording::process(context, id, settings, false); }))
        result = fail("Transcription failed: " + thrown->reason());
    recording::end_pipeline(context, id, result,
                            {.failure_log = "Retried transcription failed for ", .after_failure = {}, .release = [&] {
                                 // The counterpart of the busy_sessions insert in
                                 // retry_transcription. It takes the recording lock on this
                                 // thread, so a very quick failure waits here until that command
                                 // has returned.
                                 state.recording->lock()->finish_session(id);
                             }});
    signal_audio_cleanup();
}

// Checks and marks the meeting under one lock, then answers null once the thread is spawned. That
// answer says only that the retry began; run_retry deals with its outcome.
Result<Json> retry_transcription(CommandContext& context) {
    App& app = context.app;
    AppState& state = *context.state;
    data::Repository& repository = *state.repository;
    const std::string id = context.args.text("sessionId");

    // Held until the function returns, which makes the busy check and the insert below one step: a
    // second retry of the same meeting finds the id already there and is refused.
    auto recording = state.recording->lock();
    if (state.exiting.load() || recording->busy_sessions.contains(id) || state.summary_runs.contains(id))
        return fail(std::string(kRetryBusy));

    auto settings = repository.get_settings();
    if (!settings) return fail(std::move(settings).error());
    if (!speech_model_ready(state, settings->model)) return fail(std::string(kRetryModelMissing));

    auto session = repository.get_session(id);
    if (!session) return fail(std::move(session).error());
    if (!*session) return data::meeting_gone();
    const data::Session& meeting = **session;
    // With an expiry of 1000, second 999 may still retry and second 1000 may not. A meeting
    // without an expiry skips this check.
    if (meeting.audio_expires_at && unix_seconds_now() >= *meeting.audio_expires_at)
        return fail(std::string(kRetryWindowEnded));
    if (!meeting.audio_path) return fail(std::string(kNoAudioToRemove));

    // Must come before the busy mark: if the store refuses, TRY returns here, and an id already
    // inserted would stay busy with no thread to release it.
    TRY(repository.set_session_status(id, "processing", std::nullopt));
    // Busy but not a pipeline: a quit does not wait for a retried transcription.
    recording->busy_sessions.insert(id);

    // The thread may outlive this call, so it gets its own link, id and settings; settings saved
    // later do not change this retry. Only the state is held by reference.
    auto link = std::make_shared<RecordingLink>(app);
    app.runtime().spawn_dedicated("Retried transcription",
                                  [&state, link, id, settings = *settings] { run_retry(state, link, id, settings); });
    return nullptr;
}

Result<Json> remove_recording_audio(CommandContext& context) {
    AppState& state = *context.state;
    const std::string id = context.args.text("sessionId");
    {
        // Covers both the check and the removal, so no retry can mark the meeting busy while its
        // audio is being removed. The block ends before the event, so emit runs without the lock.
        auto recording = state.recording->lock();
        if (recording->busy_sessions.contains(id)) return fail(std::string(kRemoveBusy));
        TRY(state.repository->remove_recording_audio(state.recordings_dir(), id));
    }
    context.app.emit(events::kRecordingAudioPurged, Json{{"sessionId", id}});
    return nullptr;
}

// Takes no recording lock, so it can answer while a recording or a retry is under way.
Result<Json> get_recording_storage(CommandContext& context) {
    AppState& state = *context.state;
    TRY_ASSIGN(auto storage, state.repository->recording_storage(state.recordings_dir()));
    return Json(storage);
}

}  // namespace

void register_recording_audio_commands(CommandRegistry& registry) {
    registry.add({"retry_transcription", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}},
                 retry_transcription);
    registry.add({"remove_recording_audio", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}},
                 remove_recording_audio);
    registry.add({"get_recording_storage", RunOn::Blocking, Needs::AppState, {}}, get_recording_storage);
}

}  // namespace quorla::app

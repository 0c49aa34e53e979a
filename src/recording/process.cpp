#include "recording/process.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "capture/wav_archive.h"
#include "core/sentence.h"
#include "data/meeting_gone.h"
#include "data/repository.h"
#include "models/model_files.h"
#include "platform/events.h"
#include "recording/end_store.h"
#include "recording/end_time.h"
#include "recording/recording_file.h"
#include "recording/wav_frames.h"
#include "transcription/postprocess.h"
#include "transcription/speakers/speakers.h"
#include "transcription/whisper.h"

namespace quorla::recording {

namespace {

namespace fs = std::filesystem;
namespace speakers = transcription::speakers;

void emit_with_session(const ProcessingContext& context, const events::Event& event, std::string_view session_id,
                       std::string_view key, Json value) {
    Json payload = Json::object();
    payload["sessionId"] = session_id;
    payload[std::string(key)] = std::move(value);
    context.events.emit(event, payload);
}

// Recognises the recording as final segments. The model is loaded here and freed on return,
// before clean-up and speaker labels need their memory.
Result<std::vector<data::TranscriptSegment>> transcribe(const ProcessingContext& context, const fs::path& audio,
                                                        std::string_view session_id,
                                                        const data::UserSettings& settings) {
    const fs::path model = models::models_dir(context.data_dir) / models::speech_model(settings.model).file_name;
    TRY_ASSIGN(auto transcriber, context.load_speech_model
                                     ? context.load_speech_model(model, settings.language)
                                     : transcription::WhisperTranscriber::with_language(model, settings.language, {}));
    return transcriber.transcribe_file(audio, session_id, true);
}

// Speaker labels are a bonus: every failure here is reported and the transcript goes on as is.
void label_speakers(const ProcessingContext& context, const fs::path& audio, std::string_view session_id,
                    std::vector<data::TranscriptSegment>& segments) {
    const fs::path model_dir = models::speaker_models_dir(context.data_dir);
    if (!speakers::models_ready(model_dir)) {
        // The flag, not the sentence, is what the interface offers the models' setting on.
        Json payload = Json::object();
        payload["sessionId"] = session_id;
        payload["message"] = kSpeakerModelsMissing;
        payload["speakerModelsMissing"] = true;
        context.events.emit(events::kLiveStatus, payload);
        return;
    }
    emit_with_session(context, events::kProcessingStage, session_id, "stage", Json(kStageSpeakers));
    const Status labelled = speakers::label_speakers(
        model_dir, [&audio] { return WavFrames::open(audio); }, segments);
    if (!labelled) {
        emit_with_session(context, events::kLiveStatus, session_id, "message",
                          Json("Speaker labels are unavailable: " + as_sentence(labelled.error()) +
                               " Your transcript is still available."));
    }
}

bool summary_applies(const data::UserSettings& fresh, const data::MeetingCloudControls& controls,
                     bool after_recording) {
    return after_recording && fresh.ai.summary_method == ai::SummaryMethod::ApiKey &&
           controls.mode == data::CloudMode::Automatic && fresh.automatic_summaries;
}

// Deletes the recording once it is no longer retained. A file already gone counts as deleted:
// the transcript is saved, and the only thing left to do is to forget the path.
Status delete_recording(const ProcessingContext& context, const fs::path& audio, std::string_view session_id) {
    std::error_code error;
    fs::remove(audio, error);
    if (error) return fail(error.message());
    return store_until_accepted(context, session_id, [&] { return context.repository.clear_audio_path(session_id); });
}

}  // namespace

Result<std::size_t> process(const ProcessingContext& context, std::string_view session_id,
                            const data::UserSettings& settings, bool after_recording) {
    auto result = process_transcript(context, session_id, settings, after_recording);
    context.diagnostics.enqueue(result ? DiagnosticsEvent::TranscriptionSaved : DiagnosticsEvent::TranscriptionFailed);
    return result;
}

Result<std::size_t> process_transcript(const ProcessingContext& context, std::string_view session_id,
                                       const data::UserSettings& settings, bool after_recording) {
    // Held until the transcript is saved; every earlier return releases it.
    std::unique_lock lock(context.transcription_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        emit_with_session(context, events::kProcessingStage, session_id, "stage", Json(kStageWaiting));
        lock.lock();
    }
    if (context.exiting.load(std::memory_order_acquire)) return fail(ErrorKind::Exiting, kExitingAudioSaved);

    TRY_ASSIGN(auto session, context.repository.get_session(session_id));
    if (!session) return data::meeting_gone();
    if (!session->audio_path) return fail(std::string(kNoRetainedAudio));
    // From here on only this path is touched: repair cuts the file, so it must be this
    // meeting's own recording and nothing else.
    TRY_ASSIGN(const fs::path audio, trusted_recording_file(context.data_dir, session_id, *session->audio_path));
    TRY(capture::archive::repair_wav(audio));
    // A meeting cut off before its end was stored (an interrupted one transcribed again) takes
    // its end from the audio: without one, the next start would take it for interrupted again.
    // The writes from here on are kept and retried while the store refuses them, as the end of
    // a recording is: the meeting ends with its transcript once the database takes writes again.
    if (!session->ended_at) {
        const std::string ended_at =
            end_time_after(session->started_at, recording_duration(audio), std::chrono::system_clock::now());
        TRY(store_until_accepted(context, session_id, [&] {
            return context.repository.update_session_end(session_id, ended_at, *session->audio_path);
        }));
    }

    TRY(store_until_accepted(context, session_id, [&] {
        return context.repository.set_session_status(session_id, "processing", std::nullopt);
    }));
    context.events.emit(events::kTranscriptionStarted, Json(session_id));

    TRY_ASSIGN(auto segments, transcribe(context, audio, session_id, settings));
    transcription::postprocess::remove_hallucinations(segments);
    segments = transcription::postprocess::remove_repetition_artifacts(std::move(segments));
    if (settings.speaker_labels) label_speakers(context, audio, session_id, segments);
    speakers::apply_audio_mode_fallback(session->audio_mode, segments);

    TRY(store_until_accepted(context, session_id,
                             [&] { return context.repository.replace_transcript(session_id, segments); }));
    // The next meeting may transcribe while this one finishes its summary, export and clean-up.
    lock.unlock();
    emit_with_session(context, events::kTranscriptUpdated, session_id, "live", Json(false));

    TRY_ASSIGN(const auto fresh, context.repository.get_settings());
    TRY_ASSIGN(const auto controls, context.repository.meeting_cloud_controls(session_id));
    // The stage is announced only for a summary that runs: a build without the summary
    // runner must not leave the interface waiting for one.
    if (summary_applies(fresh, controls, after_recording) && context.automatic_summary) {
        emit_with_session(context, events::kProcessingStage, session_id, "stage", Json(kStageSummary));
        TRY_ASSIGN(const auto outcome, context.automatic_summary(session_id));
        if (outcome.error) emit_with_session(context, events::kSummaryError, session_id, "error", Json(*outcome.error));
    }
    if (settings.obsidian_auto_export && context.obsidian_export) {
        if (const Status exported = context.obsidian_export(session_id); !exported) {
            emit_with_session(context, events::kObsidianAutoExportError, session_id, "error", Json(exported.error()));
        }
    }
    if (!settings.retain_audio) TRY(delete_recording(context, audio, session_id));
    return segments.size();
}

}  // namespace quorla::recording

// Recording control: start, stop and the audio device in use.
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/commands/register_commands.h"
#include "app/recording_bridge.h"
#include "app/speech_model_check.h"
#include "capture/capture_manager.h"
#include "capture/mic_capture.h"
#include "capture/one_shot.h"
#include "core/guarded.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/time.h"
#include "core/utf8.h"
#include "data/repository.h"
#include "detection/meeting_detector.h"
#include "models/model_files.h"
#include "recording/capture.h"
#include "recording/recording_space.h"

namespace quorla::app {

namespace {

constexpr std::string_view kNoMicrophone =
    "No microphone is available. Connect one or choose System audio in Quorla’s audio settings.";
constexpr std::string_view kPermissionCheckFailed = "Could not check microphone access.";
constexpr std::string_view kAlreadyStopped = "That recording has already stopped.";

// Only the four stored spellings choose a source; anything else defers to the settings.
std::optional<data::AudioSource> requested_source(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (*text == "automatic") return data::AudioSource::Automatic;
    if (*text == "microphone") return data::AudioSource::Microphone;
    if (*text == "system_audio") return data::AudioSource::SystemAudio;
    if (*text == "both") return data::AudioSource::Both;
    return std::nullopt;
}

std::string local_minute(SystemTime instant) { return format_local(instant, "%Y-%m-%d %H:%M"); }

std::string meeting_title(const std::optional<std::string>& given, SystemTime now) {
    if (given) {
        const std::string_view trimmed = utf8::trim(*given);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "Recording " + local_minute(now);
}

// Checks the microphone before anything is written. Runs on the blocking pool, where the
// permission prompt may wait for the user.
Status probe_microphone(platform::AudioHost& host, data::AudioSource source) {
    const bool required = source != data::AudioSource::Automatic;
    if (auto name = capture::MicCapture::device_name(host); !name) {
        // Without a sound server there is no microphone to connect, nor meeting audio to record
        // instead.
        if (auto no_server = capture::no_sound_server(name.error())) return fail(std::move(*no_server));
        if (required) return fail(ErrorKind::NoMicrophone, kNoMicrophone);
        return {};
    }
    Status permission;
    if (const auto thrown = guarded([&] { permission = capture::mic::require_permission(host); })) {
        log_thrown("Checking microphone access", *thrown);
        return fail(std::string(kPermissionCheckFailed));
    }
    if (!permission && required) return permission;
    return {};
}

// A start that fails after the meeting row exists must not leave it `recording` until the next
// launch: the row is closed as failed with the same text the command answers.
std::string close_failed_row(data::Repository& repository, std::string_view id, std::string error) {
    (void)repository.set_session_status(id, "failed", error);
    (void)repository.update_session_end(id, now_rfc3339(), std::nullopt);
    return error;
}

Result<Json> start_recording(CommandContext& context) {
    App& app = context.app;
    AppState& state = *context.state;
    data::Repository& repository = *state.repository;

    auto settings = repository.get_settings();
    if (!settings) return fail(std::move(settings).error());

    TRY(recording::check_recording_space(*recording_free_space(state), state.recordings_dir()));

    const models::SpeechModel& model = models::speech_model(settings->model);
    if (!speech_model_ready(state, settings->model)) {
        state.diagnostics->enqueue(DiagnosticsEvent::RecordingStartFailed);
        return fail("Download the selected " + std::string(model.short_name) +
                    " speech model in Settings before recording.");
    }

    data::AudioSource source = data::UserSettings{}.audio_source;
    if (auto requested = requested_source(context.args.optional_text("audioSource"))) {
        source = *requested;
    } else if (auto again = repository.get_settings()) {
        source = again->audio_source;
    }

    {
        const capture::CapturePlatform platform = complete_capture_platform(state.capture_platform);
        if (source != data::AudioSource::SystemAudio) TRY(probe_microphone(*platform.microphone.host, source));
        if (source != data::AudioSource::Microphone && platform.system_audio) {
            if (auto content = platform.system_audio->shareable_content(); !content)
                if (auto no_server = capture::no_sound_server(content.error())) return fail(std::move(*no_server));
        }
    }

    const std::string id = new_uuid_v4();
    auto [sender, receiver] = capture::OneShot<Status>::make();
    {
        auto recording = state.recording->lock();
        TRY(check_recording_allowed(state, *recording));

        const SystemTime now = std::chrono::system_clock::now();
        const std::filesystem::path wav_path = state.recordings_dir() / (id + ".wav");
        data::Session session{
            .id = id,
            .title = meeting_title(context.args.optional_text("title"), now),
            .started_at = format_rfc3339(now),
            .audio_path = utf8::lossy(wav_path.native()),
            .source = data::SessionSource::Manual,
            .status = "recording",
            .audio_mode = std::string(data::stored_value(source)),
        };
        if (auto inserted = repository.insert_session(session, true); !inserted)
            return fail("Failed to create session: " + inserted.error());

        data::MeetingCloudControls controls;
        controls.mode = settings->automatic_summaries ? data::CloudMode::Automatic : data::CloudMode::Manual;
        if (auto saved = repository.save_meeting_cloud_controls(id, controls); !saved)
            return fail(close_failed_row(repository, id, std::move(saved).error()));

        auto stop_flag = recording->begin_session(id);
        if (!stop_flag) return fail(close_failed_row(repository, id, std::move(stop_flag).error()));

        // The thread holds the only sending end: when it ends without a report the wait below
        // learns it at once.
        auto shared_sender = std::make_shared<capture::OneShot<Status>::Sender>(std::move(sender));
        auto link = std::make_shared<RecordingLink>(app);
        recording::CaptureInputs inputs{id, wav_path, source, *stop_flag, nullptr, *settings};
        // A dedicated thread of the runtime, so that whoever owns the state stops the runtime,
        // and with it waits for this thread, before the state goes.
        app.runtime().spawn_dedicated(
            "Recording pipeline", [link, inputs = std::move(inputs), reply = std::move(shared_sender)]() mutable {
                recording::StartReporter reporter([reply](Status outcome) { reply->send(std::move(outcome)); });
                inputs.start_reporter = &reporter;
                recording::run_recording(link->capture_context(), inputs);
            });
    }

    auto outcome = receiver.receive_for(std::chrono::hours(24));
    Status started = outcome ? std::move(*outcome) : fail("channel closed");
    if (!started) {
        state.recording->lock()->finish_session(id);
        state.diagnostics->enqueue(DiagnosticsEvent::RecordingStartFailed);
        return fail(std::move(started).error());
    }
    state.diagnostics->enqueue(DiagnosticsEvent::RecordingStarted);
    // A calendar prompt on screen is answered by the recording: a page reloaded during it, or
    // after it, does not ask again.
    if (state.detector) state.detector->recording_started();
    log::info("Recording started: session_id=" + id);
    return Json(id);
}

Result<Json> stop_recording(CommandContext& context) {
    const auto expected = context.args.optional_text("expectedSessionId");
    auto recording = context.state->recording->lock();
    if (expected && recording->current_session != *expected) return fail(ErrorKind::AlreadyStopped, kAlreadyStopped);
    TRY_ASSIGN(std::string id, recording->request_stop());
    log::info("Recording stopped: session_id=" + id);
    return Json(id);
}

Result<Json> get_audio_device_info(CommandContext& context) {
    AppState& state = *context.state;
    const capture::CapturePlatform platform = complete_capture_platform(state.capture_platform);
    auto name = capture::MicCapture::device_name(*platform.microphone.host);
    // The host layer offers only the default input: it is the one device listed.
    Json devices = Json::array();
    if (name) devices.push_back(*name);

    auto settings = state.repository->get_settings();
    if (!settings) return fail(std::move(settings).error());

    std::optional<Json> active = state.recording->lock()->active_device;

    Json answer = Json::object();
    answer["defaultDevice"] = name ? *name : std::string("None");
    answer["availableDevices"] = std::move(devices);
    answer["source"] = data::json_name(settings->audio_source);
    answer["active"] = active ? std::move(*active) : Json(nullptr);
    // Whether the sound server answers at all: without it there is no microphone to select.
    answer["soundServer"] = !platform.system_audio || platform.system_audio->service_answers();
    return answer;
}

}  // namespace

void register_recording_commands(CommandRegistry& registry) {
    registry.add({"start_recording",
                  RunOn::Blocking,
                  Needs::AppState,
                  {{"audioSource", ArgType::Text, Presence::Optional}, {"title", ArgType::Text, Presence::Optional}}},
                 start_recording);
    registry.add(
        {"stop_recording", RunOn::Runtime, Needs::AppState, {{"expectedSessionId", ArgType::Text, Presence::Optional}}},
        stop_recording);
    registry.add({"get_audio_device_info", RunOn::Runtime, Needs::AppState, {}}, get_audio_device_info);
}

}  // namespace quorla::app

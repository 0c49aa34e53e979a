// Speech and speaker model checks, and the capture permissions.
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/app.h"
#include "app/commands/register_commands.h"
#include "app/speech_model_check.h"
#include "core/guarded.h"
#include "core/platform_words.h"
#include "models/model_files.h"
#include "models/unused_model_files.h"
#include "outcomes/outcome_apps.h"
#include "platform/system_audio_source.h"
#include "transcription/speakers/speakers.h"

namespace quorla::app {

namespace {

// Linux sound servers have no per-application capture permission and desktops no matching
// settings page, so there is nothing truthful to open; the user is told where the audio
// choices really live instead.
constexpr std::string_view kNoAudioPrivacyPane =
    joined_text<platform_words::kSystemName,
                " has no privacy setting for meeting audio. Check your microphone and output in ",
                platform_words::kSoundSettings, ".">;

Result<Json> check_model_exists(CommandContext& context) {
    TRY_ASSIGN(auto model, models::parse_model(context.args.text("modelName")));
    // The short names map to the file names, so both forms check the same file.
    return speech_model_ready(*context.state, model);
}

// What a user who places a speech model by hand needs: the folder, the four accepted file
// names with their exact sizes, and each `ggml-*.bin` found there that is not used, with why
// (`reason` "name", "size", "content", "damaged" (not the published file), "kind" (a folder, a
// pipe or a device) or "unreadable" (with `cause`, the system's text); `expectedSize` the size
// its name asks for, or null).
Result<Json> speech_models_place(CommandContext& context) {
    const auto folder = context.state->models_dir();
    Json files = Json::array();
    for (const auto& model : models::speech_models()) {
        Json file = Json::object();
        file["name"] = std::string(model.file_name);
        file["size"] = model.size;
        files.push_back(std::move(file));
    }
    Json unused = Json::array();
    for (const auto& found : models::unused_speech_model_files(folder, context.state->model_sources)) {
        Json file = Json::object();
        file["name"] = found.file_name;
        file["size"] = found.size;
        file["reason"] = std::string(models::unused_reason_name(found.reason));
        file["expectedSize"] = found.model ? Json(models::speech_model(*found.model).size) : Json(nullptr);
        if (found.reason == models::UnusedReason::Unreadable) file["cause"] = found.cause;
        unused.push_back(std::move(file));
    }
    Json place = Json::object();
    place["folder"] = folder.string();
    place["files"] = std::move(files);
    place["unused"] = std::move(unused);
    return place;
}

Result<Json> speaker_models_ready(CommandContext& context) {
    return transcription::speakers::models_ready(models::speaker_models_dir(context.state->data_dir));
}

// What a user who places the speaker models by hand needs: the folder, each file's exact name
// and size, and whether a download could be verified here at all (a model without a built-in
// digest can never be accepted from the network).
Result<Json> speaker_models_place(CommandContext& context) {
    const AppState& state = *context.state;
    Json files = Json::array();
    bool downloadable = true;
    for (const auto& model : models::speaker_models()) {
        Json file = Json::object();
        file["name"] = std::string(model.file_name);
        file["size"] = model.size;
        files.push_back(std::move(file));
        if (state.model_sources.expected_sha256(model.file_name).empty()) downloadable = false;
    }
    Json place = Json::object();
    place["folder"] = models::speaker_models_dir(state.data_dir).string();
    place["files"] = std::move(files);
    place["downloadable"] = downloadable;
    return place;
}

// Opens the speaker models' folder in the file manager, creating it first so there is a place
// to copy the files into.
Result<Json> open_speaker_models_folder(CommandContext& context) {
    const auto folder = models::speaker_models_dir(context.state->data_dir);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("Could not create the speaker models folder: " + error.message());
    if (!context.state->app_launcher) return fail("Could not open the speaker models folder.");
    const auto end =
        outcomes::launch_and_wait(*context.state->app_launcher, outcomes::file_url(folder.string()),
                                  platform::HandlerKind::Folder, std::nullopt, context.state->app_launch_wait);
    if (end != outcomes::LaunchEnd::Confirmed)
        return fail("Could not open the speaker models folder. Open " + folder.string() + " in your file manager.");
    return nullptr;
}

// The system-audio source of the running platform; null before the state is managed or when
// the platform has none, in which case system audio can never be captured.
std::shared_ptr<platform::SystemAudioSource> system_audio(CommandContext& context) {
    AppState* state = context.app.try_state();
    return state ? state->capture_platform.system_audio : nullptr;
}

// Access counts as granted only while the sound server answers: allowed or not, without it
// there is no meeting audio to record.
Result<Json> check_screen_recording_permission(CommandContext& context) {
    auto source = system_audio(context);
    return source && source->preflight_access() && source->service_answers();
}

Result<Json> request_screen_recording_permission(CommandContext& context) {
    auto source = system_audio(context);
    if (!source) return false;
    return guarded_result("Requesting meeting audio access", "Could not request meeting audio access.",
                          [&]() -> Result<Json> { return source->request_access() && source->service_answers(); });
}

Result<Json> open_audio_privacy_settings(CommandContext&) { return fail(std::string(kNoAudioPrivacyPane)); }

}  // namespace

void register_model_permission_commands(CommandRegistry& registry) {
    // Both may read a placed model file whole once (its digest), so they run on the blocking pool.
    registry.add({"check_model_exists", RunOn::Blocking, Needs::AppState, {{"modelName", ArgType::Text}}},
                 check_model_exists);
    registry.add({"speech_models_place", RunOn::Blocking, Needs::AppState, {}}, speech_models_place);
    registry.add({"speaker_models_ready", RunOn::Runtime, Needs::AppState, {}}, speaker_models_ready);
    registry.add({"speaker_models_place", RunOn::Runtime, Needs::AppState, {}}, speaker_models_place);
    registry.add({"open_speaker_models_folder", RunOn::Blocking, Needs::AppState, {}}, open_speaker_models_folder);
    registry.add({"check_screen_recording_permission", RunOn::Runtime, Needs::Nothing, {}},
                 check_screen_recording_permission);
    registry.add({"request_screen_recording_permission", RunOn::Blocking, Needs::Nothing, {}},
                 request_screen_recording_permission);
    registry.add({"open_audio_privacy_settings", RunOn::MainThread, Needs::Nothing, {{"microphone", ArgType::Boolean}}},
                 open_audio_privacy_settings);
}

}  // namespace quorla::app

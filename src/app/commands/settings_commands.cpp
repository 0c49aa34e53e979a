// User settings and per-meeting cloud controls. Settings have no version (the last save wins);
// cloud controls carry a revision the store checks in the same transaction as the write.
#include "ai/ai_route.h"
#include "app/app_state.h"
#include "app/audio_cleanup_signal.h"
#include "app/commands/kept_write.h"
#include "app/commands/register_commands.h"
#include "data/repository.h"
#include "transcription/whisper.h"

namespace quorla::app {

namespace {

constexpr std::string_view kUnsupportedLanguage =
    "Choose “auto” or a transcription language Whisper knows, as a code such as “en” or a name such as “english”.";

Result<Json> get_settings(CommandContext& context) {
    // Settings the store refused and the core keeps are what every screen shows meanwhile.
    if (const Json kept = context.state->kept_edits.kept_record("", "settings"); kept.is_object())
        return kept.at("settings");
    auto settings = context.state->repository->get_settings();
    if (!settings) return fail("Failed to get settings: " + settings.error());
    return Json(*settings);
}

Result<Json> update_settings(CommandContext& context) {
    TRY_ASSIGN(auto settings, context.args.read_record("settings", data::user_settings_from_json));
    if (settings.audio_retention_days < 1 || settings.audio_retention_days > 30)
        return fail("Keep audio for 1 to 30 days.");
    // A language the recogniser refuses would fail every later recording; it is refused here,
    // and what is stored stays as it was.
    if (!transcription::is_supported_language(settings.language)) return fail(std::string(kUnsupportedLanguage));
    // Settings the API-key route could not use are refused before they are saved. With the
    // assistant method the provider fields are kept unchecked for a later switch.
    if (settings.ai.summary_method == ai::SummaryMethod::ApiKey)
        TRY(ai::AiRoute::for_connection(settings, context.state->api_base_urls));
    // A save the store refuses as busy or full is kept and tried again (app/kept_edits.h).
    TRY_ASSIGN(Edit edit, edit_from_record({{"op", "settings"}, {"settings", Json(settings)}}));
    return write_kept(context, std::move(edit));
}

Result<Json> get_meeting_cloud_controls(CommandContext& context) {
    TRY_ASSIGN(auto controls, context.state->repository->meeting_cloud_controls(context.args.text("sessionId")));
    return Json(controls);
}

Result<Json> save_meeting_cloud_controls(CommandContext& context) {
    TRY_ASSIGN(auto controls, context.args.read_record("controls", data::meeting_cloud_controls_from_json));
    // The relay delivers under this lock, so a delivery sees the controls before or after the
    // save, never halfway (a local-only save drops the meeting's queued event).
    std::lock_guard follow_ups(context.state->follow_up_lock);
    TRY_ASSIGN(auto saved,
               context.state->repository->save_meeting_cloud_controls(context.args.text("sessionId"), controls));
    return Json(saved);
}

}  // namespace

void register_settings_commands(CommandRegistry& registry) {
    registry.add({"get_settings", RunOn::Runtime, Needs::AppState, {}}, get_settings);
    registry.add({"update_settings",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"settings", ArgType::Record, Presence::Required, "UserSettings"}}},
                 update_settings);
    registry.add({"get_meeting_cloud_controls", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}},
                 get_meeting_cloud_controls);
    registry.add(
        {"save_meeting_cloud_controls",
         RunOn::Runtime,
         Needs::AppState,
         {{"sessionId", ArgType::Text}, {"controls", ArgType::Record, Presence::Required, "MeetingCloudControls"}}},
        save_meeting_cloud_controls);
}

}  // namespace quorla::app

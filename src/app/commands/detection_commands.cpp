// Detected meetings, their dismissal, and calendar access.
#include "app/app_state.h"
#include "app/commands/register_commands.h"
#include "core/guarded.h"
#include "data/repository.h"
#include "detection/calendar.h"
#include "detection/meeting_detector.h"

namespace quorla::app {

namespace {

// These commands let the interface read what the detector currently sees, dismiss a prompt, and
// check or ask for calendar access. The two readers load the settings first and answer empty or
// null when the matching switch is off; a failed settings read is an error. The detector may be
// absent, so each use of it is guarded, and the commands then still succeed. The calendar access
// commands bypass the application state and go to the calendar source directly.
Result<Json> get_active_meetings(CommandContext& context) {
    AppState& state = *context.state;
    auto settings = state.repository->get_settings();
    if (!settings) return fail(std::move(settings).error());
    Json names = Json::array();
    // Detection switched off and no detector both give an empty list, so the page handles them
    // like a moment without meetings.
    if (!settings->detect_meetings || !state.detector) return names;
    for (auto& name : state.detector->current_meetings()) names.push_back(std::move(name));
    return names;
}

// The calendar meeting prompted last while it is due, not dismissed and not answered, so that a
// page that starts after its event, or reloads, shows it all the same; null without one or with
// the calendar off. `shown` says a page drew it before: it is shown again without a raise.
Result<Json> get_scheduled_meeting(CommandContext& context) {
    AppState& state = *context.state;
    auto settings = state.repository->get_settings();
    if (!settings) return fail(std::move(settings).error());
    if (!settings->use_calendar || !state.detector) return nullptr;
    auto prompt = state.detector->scheduled_prompt();
    if (!prompt) return nullptr;
    Json answer = prompt->meeting.to_json();
    // Added beside the meeting's own fields, so the page receives one flat object.
    answer["shown"] = prompt->shown;
    return answer;
}

// Both dismiss commands end here and share the detector's one set of keys: an app name goes in as
// it is, a calendar event with a prefix. Without a detector there is nothing to dismiss, and the
// answer is still null.
Result<Json> dismiss(CommandContext& context, const std::string& key) {
    if (context.state->detector) context.state->detector->dismiss_for(key);
    return nullptr;
}

}  // namespace

void register_detection_commands(CommandRegistry& registry) {
    registry.add({"get_active_meetings", RunOn::Runtime, Needs::AppState, {}}, get_active_meetings);
    registry.add({"get_scheduled_meeting", RunOn::Runtime, Needs::AppState, {}}, get_scheduled_meeting);
    registry.add({"note_scheduled_meeting_shown", RunOn::Runtime, Needs::AppState, {{"eventId", ArgType::Text}}},
                 [](CommandContext& context) -> Result<Json> {
                     if (context.state->detector)
                         context.state->detector->scheduled_prompt_shown(std::string(context.args.text("eventId")));
                     return nullptr;
                 });
    registry.add({"dismiss_meeting_prompt", RunOn::Runtime, Needs::AppState, {{"appName", ArgType::Text}}},
                 [](CommandContext& context) { return dismiss(context, std::string(context.args.text("appName"))); });
    registry.add({"dismiss_scheduled_meeting", RunOn::Runtime, Needs::AppState, {{"eventId", ArgType::Text}}},
                 [](CommandContext& context) {
                     // The prefix keeps event ids apart from app names: event 42 is dismissed as
                     // "calendar:42", so an app called "42" is not affected.
                     return dismiss(context, "calendar:" + std::string(context.args.text("eventId")));
                 });
    registry.add({"get_calendar_auth_status", RunOn::Runtime, Needs::Nothing, {}}, [](CommandContext&) -> Result<Json> {
        return std::string(detection::calendar::access_name(detection::calendar_source()->access()));
    });
    registry.add({"request_calendar_access", RunOn::Blocking, Needs::Nothing, {}}, [](CommandContext&) -> Result<Json> {
        bool granted = false;
        // An access request that throws becomes a logged error with its reason. A refusal is not
        // an error: `granted` stays false and the command succeeds with that answer.
        if (const auto thrown = guarded([&] { granted = detection::calendar_source()->request_access(); })) {
            log_thrown("Requesting calendar access", *thrown);
            return fail("Calendar access request failed: " + thrown->reason());
        }
        return granted;
    });
}

}  // namespace quorla::app

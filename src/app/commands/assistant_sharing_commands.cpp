// What the assistant bridge may read: preferences and shared meetings, the recent bridge calls,
// and the snippets for setting up a desktop assistant by hand.
#include "app/app.h"
#include "app/commands/register_commands.h"
#include "assistant/setup.h"
#include "data/repository.h"

namespace quorla::app {

namespace {

// Three command bodies stand between the interface and the repository: one gathers the
// preferences, shared meetings, audit and setup snippets into a single answer, one saves the
// preferences, and one shares or unshares a meeting. A failing step ends its body through TRY or
// TRY_ASSIGN, and that error becomes the answer. The registration at the end ties command names to
// bodies, so the argument names declared there must match those the bodies read.
Result<Json> get_assistant_settings(CommandContext& context) {
    AppState& state = *context.state;
    TRY_ASSIGN(std::filesystem::path executable, state.executable_path());
    const assistant_setup::Snippets snippets = assistant_setup::configurations(executable, state.data_dir);
    TRY_ASSIGN(data::AssistantPreferences preferences, state.repository->assistant_preferences());
    TRY_ASSIGN(auto shared, state.repository->shared_meeting_ids());
    TRY_ASSIGN(std::vector<data::AssistantAudit> audit, state.repository->assistant_audit());
    Json out = Json::object();
    data::to_json(out["preferences"], preferences);
    // Starting from an empty array keeps the answer a list: with no shared meeting the page gets
    // [] and not null. The audit below does the same.
    out["shared_ids"] = Json::array();
    for (const auto& id : shared) out["shared_ids"].push_back(id);
    out["audit"] = Json::array();
    for (const auto& row : audit) {
        Json item;
        data::to_json(item, row);
        out["audit"].push_back(std::move(item));
    }
    out["claude_config"] = snippets.json;
    out["desktop_config"] = snippets.toml;
    return out;
}

Result<Json> save_assistant_settings(CommandContext& context) {
    // A key given twice never gets here: the shell refuses such a request as a whole.
    TRY_ASSIGN(data::AssistantPreferences preferences,
               context.args.read_record("preferences", data::assistant_preferences_from_json));
    // Answers the record the save returned, not the one the page sent.
    TRY_ASSIGN(data::AssistantPreferences saved, context.state->repository->save_assistant_preferences(preferences));
    Json out;
    data::to_json(out, saved);
    return out;
}

Result<Json> set_meeting_shared(CommandContext& context) {
    // One call covers both directions, with `shared` false taking the sharing back. Success
    // answers null, so a page that needs the new list asks get_assistant_settings again.
    TRY(context.state->repository->share_meeting(context.args.text("sessionId"), context.args.boolean("shared")));
    return Json(nullptr);
}

}  // namespace

void register_assistant_sharing_commands(CommandRegistry& registry) {
    registry.add({"get_assistant_settings", RunOn::Runtime, Needs::AppState, {}}, get_assistant_settings);
    registry.add({"save_assistant_settings",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"preferences", ArgType::Record, Presence::Required, "AssistantPreferences"}}},
                 save_assistant_settings);
    registry.add({"set_meeting_shared",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text}, {"shared", ArgType::Boolean}}},
                 set_meeting_shared);
}

}  // namespace quorla::app

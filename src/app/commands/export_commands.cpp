// Meeting exports: Markdown and plain text are built and answered (the interface saves them);
// the Obsidian note is written into the vault. None waits for a busy meeting: an export during
// processing holds what is stored at that moment.
#include "app/app_state.h"
#include "app/commands/register_commands.h"
#include "core/utf8.h"
#include "data/repository.h"
#include "exports/obsidian_export.h"
#include "exports/session_documents.h"

namespace quorla::app {

namespace {

Result<Json> export_session_markdown(CommandContext& context) {
    TRY_ASSIGN(auto text, exports::session_markdown(*context.state->repository, context.args.text("sessionId")));
    return Json(std::move(text));
}

Result<Json> export_session_txt(CommandContext& context) {
    TRY_ASSIGN(auto text, exports::session_txt(*context.state->repository, context.args.text("sessionId")));
    return Json(std::move(text));
}

Result<Json> export_session_obsidian(CommandContext& context) {
    TRY_ASSIGN(auto outcome,
               exports::export_obsidian_for_session(*context.state->repository, context.args.text("sessionId")));
    Json answer = Json::object();
    answer["path"] = utf8::lossy(outcome.path.string());
    answer["peopleLinks"] = outcome.people_links;
    answer["projectLinks"] = outcome.project_links;
    return answer;
}

}  // namespace

void register_export_commands(CommandRegistry& registry) {
    registry.add({"export_session_markdown", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}},
                 export_session_markdown);
    registry.add({"export_session_txt", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}},
                 export_session_txt);
    registry.add({"export_session_obsidian", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}},
                 export_session_obsidian);
}

}  // namespace quorla::app

// Cloud summary preview and request. The request runs on the blocking pool: a run reads the
// keyring and waits for the provider, part after part, for up to minutes.
#include "app/app.h"
#include "app/app_state.h"
#include "app/cloud_summary.h"
#include "app/commands/register_commands.h"
#include "cloud/prepare.h"
#include "platform/events.h"

namespace quorla::app {

namespace {

Result<Json> preview_cloud_summary(CommandContext& context) {
    AppState& state = *context.state;
    TRY_ASSIGN(auto prepared, cloud::prepare(*state.repository, context.args.text("sessionId"), state.api_base_urls));
    Json preview;
    to_json(preview, prepared.preview);
    return preview;
}

Result<Json> regenerate_summary(CommandContext& context) {
    const std::string session_id(context.args.text("sessionId"));
    auto outcome = generate_cloud_summary(context.app, *context.state, session_id, context.args.text("reviewToken"));
    // With a token the run either saves or fails: authorization never answers "not allowed".
    if (outcome && *outcome) {
        Json summary;
        to_json(summary, **outcome);
        return summary;
    }
    const std::string error =
        outcome ? "The meeting, model, or cloud controls changed. Review the upload again before sending."
                : outcome.error();
    Json payload = Json::object();
    payload["sessionId"] = session_id;
    payload["error"] = error;
    context.app.emit(events::kSummaryError, payload);
    return fail(error);
}

}  // namespace

void register_cloud_summary_commands(CommandRegistry& registry) {
    registry.add({"preview_cloud_summary", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}},
                 preview_cloud_summary);
    registry.add({"regenerate_summary",
                  RunOn::Blocking,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text}, {"reviewToken", ArgType::Text}}},
                 regenerate_summary);
}

}  // namespace quorla::app

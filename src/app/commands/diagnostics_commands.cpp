// Diagnostics consent.
#include "app/app.h"
#include "app/app_state.h"
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_diagnostics_commands(CommandRegistry& registry) {
    registry.add(
        {"get_diagnostics_consent", RunOn::Runtime, Needs::AppState, {}},
        [](CommandContext& context) -> Result<Json> { return context.state->diagnostics->consent().to_json(); });
    registry.add({"set_diagnostics_consent", RunOn::Runtime, Needs::AppState, {{"enabled", ArgType::Boolean}}},
                 [](CommandContext& context) -> Result<Json> {
                     TRY_ASSIGN(DiagnosticsConsent consent,
                                context.state->diagnostics->set_consent(context.args.boolean("enabled")));
                     // The hang observer follows consent. The sync is posted to the main thread
                     // before the answer goes out, and posts its change from there, so the
                     // observer changes after the page has its answer.
                     std::shared_ptr<DiagnosticsExecutor> executor = context.app.diagnostics_executor();
                     std::shared_ptr<DiagnosticsSink> diagnostics = context.state->diagnostics;
                     executor->run_on_main([executor, diagnostics] { diagnostics->sync_metric_observer(*executor); });
                     return consent.to_json();
                 });
}

}  // namespace quorla::app

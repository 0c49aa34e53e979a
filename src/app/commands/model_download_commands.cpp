// Downloads of the speech and speaker models.
#include "app/app.h"
#include "app/commands/register_commands.h"
#include "models/model_downloads.h"

namespace quorla::app {

namespace {

// Both block their worker for the whole download and hold no application lock; progress goes
// to every window through the App.
Result<Json> download_model(CommandContext& context) {
    const AppState& state = *context.state;
    TRY(models::download_model(state.data_dir, context.args.text("modelName"), context.app, state.model_sources));
    return nullptr;
}

Result<Json> download_speaker_models(CommandContext& context) {
    const AppState& state = *context.state;
    TRY(models::download_speaker_models(state.data_dir, context.app, state.model_sources));
    return nullptr;
}

}  // namespace

void register_model_download_commands(CommandRegistry& registry) {
    registry.add({"download_model", RunOn::Runtime, true,
                  {{"modelName", ArgType::Text}}},
                 download_model);
    registry.add({"download_speaker_models", RunOn::Runtime, true,
                  {}},
                 download_speaker_models);
}

}  // namespace quorla::app

// Downloads of the speech and speaker models.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_model_download_commands(CommandRegistry& registry) {
    registry.add({"download_model", RunOn::Runtime, true,
                  {{"modelName", ArgType::Text}}},
                 not_available_yet("download_model"));
    registry.add({"download_speaker_models", RunOn::Runtime, true,
                  {}},
                 not_available_yet("download_speaker_models"));
}

}  // namespace quorla::app

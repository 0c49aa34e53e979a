// Speech and speaker model checks, and the capture permissions.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_model_permission_commands(CommandRegistry& registry) {
    registry.add({"check_model_exists", RunOn::Runtime, true,
                  {{"modelName", ArgType::Text}}},
                 not_available_yet("check_model_exists"));
    registry.add({"speaker_models_ready", RunOn::Runtime, true,
                  {}},
                 not_available_yet("speaker_models_ready"));
    registry.add({"check_screen_recording_permission", RunOn::Runtime, false,
                  {}},
                 not_available_yet("check_screen_recording_permission"));
    registry.add({"request_screen_recording_permission", RunOn::Blocking, false,
                  {}},
                 not_available_yet("request_screen_recording_permission"));
    registry.add({"open_audio_privacy_settings", RunOn::MainThread, false,
                  {{"microphone", ArgType::Boolean}}},
                 not_available_yet("open_audio_privacy_settings"));
}

}  // namespace quorla::app

// Recording control: start, stop and the audio device in use.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_recording_commands(CommandRegistry& registry) {
    registry.add({"start_recording", RunOn::Blocking, true,
                  {{"audioSource", ArgType::Text, true}, {"title", ArgType::Text, true}}},
                 not_available_yet("start_recording"));
    registry.add({"stop_recording", RunOn::Runtime, true,
                  {{"expectedSessionId", ArgType::Text, true}}},
                 not_available_yet("stop_recording"));
    registry.add({"get_audio_device_info", RunOn::Runtime, true,
                  {}},
                 not_available_yet("get_audio_device_info"));
}

}  // namespace quorla::app

// Retried transcription and the retained recording audio.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_recording_audio_commands(CommandRegistry& registry) {
    registry.add({"retry_transcription", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("retry_transcription"));
    registry.add({"remove_recording_audio", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("remove_recording_audio"));
    registry.add({"get_recording_storage", RunOn::Blocking, true,
                  {}},
                 not_available_yet("get_recording_storage"));
}

}  // namespace quorla::app

// What the assistant bridge may read: preferences and shared meetings.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_assistant_sharing_commands(CommandRegistry& registry) {
    registry.add({"get_assistant_settings", RunOn::Runtime, true,
                  {}},
                 not_available_yet("get_assistant_settings"));
    registry.add({"save_assistant_settings", RunOn::Runtime, true,
                  {{"preferences", ArgType::Record, false, "AssistantPreferences"}}},
                 not_available_yet("save_assistant_settings"));
    registry.add({"set_meeting_shared", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}, {"shared", ArgType::Boolean}}},
                 not_available_yet("set_meeting_shared"));
}

}  // namespace quorla::app

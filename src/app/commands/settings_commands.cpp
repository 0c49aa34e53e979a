// User settings and per-meeting cloud controls.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_settings_commands(CommandRegistry& registry) {
    registry.add({"get_settings", RunOn::Runtime, true, {}}, not_available_yet("get_settings"));
    registry.add({"update_settings", RunOn::Runtime, true,
                  {{"settings", ArgType::Record, false, "UserSettings"}}},
                 not_available_yet("update_settings"));
    registry.add({"get_meeting_cloud_controls", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("get_meeting_cloud_controls"));
    registry.add({"save_meeting_cloud_controls", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text},
                   {"controls", ArgType::Record, false, "MeetingCloudControls"}}},
                 not_available_yet("save_meeting_cloud_controls"));
}

}  // namespace quorla::app

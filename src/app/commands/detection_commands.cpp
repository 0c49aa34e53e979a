// Detected meetings, their dismissal, and calendar access.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_detection_commands(CommandRegistry& registry) {
    registry.add({"get_active_meetings", RunOn::Runtime, true, {}}, not_available_yet("get_active_meetings"));
    registry.add({"dismiss_meeting_prompt", RunOn::Runtime, true,
                  {{"appName", ArgType::Text}}},
                 not_available_yet("dismiss_meeting_prompt"));
    registry.add({"dismiss_scheduled_meeting", RunOn::Runtime, true,
                  {{"eventId", ArgType::Text}}},
                 not_available_yet("dismiss_scheduled_meeting"));
    registry.add({"get_calendar_auth_status", RunOn::Runtime, false,
                  {}},
                 not_available_yet("get_calendar_auth_status"));
    registry.add({"request_calendar_access", RunOn::Blocking, false,
                  {}},
                 not_available_yet("request_calendar_access"));
}

}  // namespace quorla::app

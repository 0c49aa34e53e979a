// Meetings: list, open, search, rename and delete.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_meeting_commands(CommandRegistry& registry) {
    registry.add({"get_sessions", RunOn::Runtime, true,
                  {{"limit", ArgType::UInt32, true}, {"before", ArgType::TextPair, true}}},
                 not_available_yet("get_sessions"));
    registry.add({"get_session", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("get_session"));
    registry.add({"search_sessions", RunOn::Runtime, true,
                  {{"query", ArgType::Text}}},
                 not_available_yet("search_sessions"));
    registry.add({"rename_session", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}, {"newTitle", ArgType::Text}}},
                 not_available_yet("rename_session"));
    registry.add({"delete_session", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("delete_session"));
}

}  // namespace quorla::app

// Meeting notes and summary editing.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_notes_summary_commands(CommandRegistry& registry) {
    registry.add({"save_meeting_notes", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}, {"text", ArgType::Text}, {"revision", ArgType::Integer}}},
                 not_available_yet("save_meeting_notes"));
    registry.add({"get_summary", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("get_summary"));
    registry.add({"save_edited_summary", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}, {"summaryId", ArgType::Text},
                   {"content", ArgType::Text}, {"expectedDate", ArgType::Text}}},
                 not_available_yet("save_edited_summary"));
    registry.add({"save_assistant_summary", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}, {"content", ArgType::Text},
                   {"client", ArgType::AssistantClient}, {"expectedDate", ArgType::Text, true}}},
                 not_available_yet("save_assistant_summary"));
}

}  // namespace quorla::app

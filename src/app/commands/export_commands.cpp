// Meeting exports: Markdown, plain text and Obsidian.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_export_commands(CommandRegistry& registry) {
    registry.add({"export_session_markdown", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("export_session_markdown"));
    registry.add({"export_session_txt", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("export_session_txt"));
    registry.add({"export_session_obsidian", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("export_session_obsidian"));
}

}  // namespace quorla::app

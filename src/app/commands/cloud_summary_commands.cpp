// Cloud summary preview and request.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_cloud_summary_commands(CommandRegistry& registry) {
    registry.add({"preview_cloud_summary", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("preview_cloud_summary"));
    registry.add({"regenerate_summary", RunOn::Blocking, true,
                  {{"sessionId", ArgType::Text}, {"reviewToken", ArgType::Text}}},
                 not_available_yet("regenerate_summary"));
}

}  // namespace quorla::app

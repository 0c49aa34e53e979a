// Activity insights.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_activity_commands(CommandRegistry& registry) {
    registry.add({"get_activity", RunOn::Runtime, true,
                  {{"days", ArgType::Integer}}},
                 not_available_yet("get_activity"));
}

}  // namespace quorla::app

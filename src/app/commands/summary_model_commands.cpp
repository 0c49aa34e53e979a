// The provider's model list for summaries.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_summary_model_commands(CommandRegistry& registry) {
    registry.add({"list_summary_models", RunOn::Blocking, true,
                  {{"force", ArgType::Boolean}}},
                 not_available_yet("list_summary_models"));
}

}  // namespace quorla::app

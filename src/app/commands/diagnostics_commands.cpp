// Diagnostics consent.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_diagnostics_commands(CommandRegistry& registry) {
    registry.add({"get_diagnostics_consent", RunOn::Runtime, true,
                  {}},
                 not_available_yet("get_diagnostics_consent"));
    registry.add({"set_diagnostics_consent", RunOn::Runtime, true,
                  {{"enabled", ArgType::Boolean}}},
                 not_available_yet("set_diagnostics_consent"));
}

}  // namespace quorla::app

// The follow-up relay connection.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_follow_up_commands(CommandRegistry& registry) {
    registry.add({"get_follow_up_settings", RunOn::MainThread, true,
                  {}},
                 not_available_yet("get_follow_up_settings"));
    registry.add({"save_chatgpt_work_follow_ups", RunOn::Blocking, true,
                  {{"enabled", ArgType::Boolean}, {"relayUrl", ArgType::Text, true},
                   {"publishToken", ArgType::Text, true}}},
                 not_available_yet("save_chatgpt_work_follow_ups"));
    registry.add({"forget_chatgpt_work_follow_ups", RunOn::Blocking, true,
                  {}},
                 not_available_yet("forget_chatgpt_work_follow_ups"));
}

}  // namespace quorla::app

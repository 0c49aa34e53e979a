// Action items.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_action_item_commands(CommandRegistry& registry) {
    registry.add({"get_action_items", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text, true}, {"status", ArgType::Text, true}}},
                 not_available_yet("get_action_items"));
    registry.add({"update_action_item", RunOn::Runtime, true,
                  {{"item", ArgType::Record, false, "ActionItem"}}},
                 not_available_yet("update_action_item"));
    registry.add({"set_action_item_archived", RunOn::Runtime, true,
                  {{"id", ArgType::Text}, {"archived", ArgType::Boolean}}},
                 not_available_yet("set_action_item_archived"));
    registry.add({"delete_action_item", RunOn::Runtime, true,
                  {{"id", ArgType::Text}}},
                 not_available_yet("delete_action_item"));
    registry.add({"bulk_update_action_item_status", RunOn::Runtime, true,
                  {{"ids", ArgType::TextArray}, {"status", ArgType::Text}}},
                 not_available_yet("bulk_update_action_item_status"));
}

}  // namespace quorla::app

// AI API keys in the keychain and the migration of the older key.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_credential_commands(CommandRegistry& registry) {
    registry.add({"get_ai_credential_status", RunOn::Blocking, true,
                  {}},
                 not_available_yet("get_ai_credential_status"));
    registry.add({"save_ai_api_key", RunOn::Blocking, true,
                  {{"apiKey", ArgType::Text}, {"expectedScope", ArgType::Text}}},
                 not_available_yet("save_ai_api_key"));
    registry.add({"remove_ai_api_key", RunOn::Blocking, true,
                  {{"expectedScope", ArgType::Text}}},
                 not_available_yet("remove_ai_api_key"));
    registry.add({"get_credential_status", RunOn::Blocking, true,
                  {}},
                 not_available_yet("get_credential_status"));
    registry.add({"save_api_key", RunOn::Blocking, true,
                  {{"apiKey", ArgType::Text}}},
                 not_available_yet("save_api_key"));
    registry.add({"remove_api_key", RunOn::Blocking, true, {}}, not_available_yet("remove_api_key"));
    registry.add({"retry_credential_migration", RunOn::Blocking, true,
                  {}},
                 not_available_yet("retry_credential_migration"));
}

}  // namespace quorla::app

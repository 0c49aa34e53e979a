// Assistant client set-up and the local assistant runtimes.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_assistant_commands(CommandRegistry& registry) {
    registry.add({"get_assistant_setup", RunOn::Runtime, true,
                  {{"client", ArgType::AssistantClient}}},
                 not_available_yet("get_assistant_setup"));
    registry.add({"install_assistant_setup", RunOn::Runtime, true,
                  {{"client", ArgType::AssistantClient}, {"revision", ArgType::Text}}},
                 not_available_yet("install_assistant_setup"));
    registry.add({"open_assistant_client", RunOn::Runtime, false,
                  {{"client", ArgType::AssistantClient}}},
                 not_available_yet("open_assistant_client"));
    registry.add({"check_assistant_connection", RunOn::Blocking, true,
                  {}},
                 not_available_yet("check_assistant_connection"));
    registry.add({"get_assistant_runtimes", RunOn::Blocking, false,
                  {}},
                 not_available_yet("get_assistant_runtimes"));
    registry.add({"connect_assistant_account", RunOn::Blocking, false,
                  {{"client", ArgType::AssistantClient}}},
                 not_available_yet("connect_assistant_account"));
    registry.add({"cancel_assistant_connection", RunOn::Runtime, false,
                  {{"client", ArgType::AssistantClient}}},
                 not_available_yet("cancel_assistant_connection"));
    registry.add({"generate_assistant_summary", RunOn::Blocking, true,
                  {{"sessionId", ArgType::Text}, {"client", ArgType::AssistantClient}}},
                 not_available_yet("generate_assistant_summary"));
    registry.add({"cancel_assistant_summary", RunOn::Runtime, true,
                  {{"sessionId", ArgType::Text}}},
                 not_available_yet("cancel_assistant_summary"));
    registry.add({"generate_assistant_draft", RunOn::Blocking, true,
                  {{"draftId", ArgType::Text}, {"client", ArgType::AssistantClient}}},
                 not_available_yet("generate_assistant_draft"));
    registry.add({"cancel_assistant_draft", RunOn::Runtime, true,
                  {{"draftId", ArgType::Text}}},
                 not_available_yet("cancel_assistant_draft"));
}

}  // namespace quorla::app

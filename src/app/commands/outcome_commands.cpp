// Outcome drafts and their hand-off to mail and calendar applications.
#include "app/commands/register_commands.h"

namespace quorla::app {

void register_outcome_commands(CommandRegistry& registry) {
    registry.add({"get_outcomes", RunOn::Runtime, true, {}}, not_available_yet("get_outcomes"));
    registry.add({"create_outcome", RunOn::Runtime, true,
                  {{"input", ArgType::Record, false, "NewOutcome"}}},
                 not_available_yet("create_outcome"));
    registry.add({"save_outcome", RunOn::Runtime, true,
                  {{"draft", ArgType::Record, false, "OutcomeDraft"}}},
                 not_available_yet("save_outcome"));
    registry.add({"draft_from_action", RunOn::Runtime, true,
                  {{"actionId", ArgType::Text}, {"channel", ArgType::Text}}},
                 not_available_yet("draft_from_action"));
    registry.add({"prepare_calendar", RunOn::Runtime, true,
                  {{"draft", ArgType::Record, false, "OutcomeDraft"}}},
                 not_available_yet("prepare_calendar"));
    registry.add({"get_outcome_apps", RunOn::Runtime, true, {}}, not_available_yet("get_outcome_apps"));
    registry.add({"set_outcome_app", RunOn::Runtime, true,
                  {{"channel", ArgType::OutcomeChannel}, {"appId", ArgType::Text, true}}},
                 not_available_yet("set_outcome_app"));
    registry.add({"open_outcome_email", RunOn::Runtime, true,
                  {{"draft", ArgType::Record, false, "OutcomeDraft"}}},
                 not_available_yet("open_outcome_email"));
    registry.add({"open_outcome_calendar", RunOn::Runtime, true,
                  {{"path", ArgType::Text}}},
                 not_available_yet("open_outcome_calendar"));
}

}  // namespace quorla::app

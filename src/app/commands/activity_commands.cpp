// Activity insights over every meeting and action item.
#include "app/app_state.h"
#include "app/commands/register_commands.h"
#include "core/time.h"
#include "data/repository.h"
#include "insights/activity.h"

namespace quorla::app {

namespace {

// Three separate reads: an item saved between them may show in one and not another; the
// figures are recomputed on every call anyway.
Result<Json> get_activity(CommandContext& context) {
    auto& repository = *context.state->repository;
    TRY_ASSIGN(auto meetings, repository.get_sessions());
    TRY_ASSIGN(auto items, repository.get_action_items(std::nullopt, std::nullopt));
    TRY_ASSIGN(auto summarized, repository.summarized_ids());
    auto today = local_day(std::chrono::system_clock::now());
    if (!today) return fail("The local date cannot be read.");
    return Json(insights::activity(std::move(meetings), items, summarized, context.args.uint32("days"), *today));
}

}  // namespace

void register_activity_commands(CommandRegistry& registry) {
    registry.add({"get_activity", RunOn::Runtime, Needs::AppState, {{"days", ArgType::UInt32}}}, get_activity);
}

}  // namespace quorla::app

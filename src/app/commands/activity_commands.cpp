// Activity insights over every meeting and action item.
#include "app/app_state.h"
#include "app/commands/register_commands.h"
#include "core/time.h"
#include "data/repository.h"
#include "insights/activity.h"

namespace quorla::app {

namespace {

// The dashboard asks at every start, period change and recording's end: only the meetings and
// items of the two windows are read (with the few figures that span every date), so the answer
// costs the same in a store of any size.
Result<Json> get_activity(CommandContext& context) {
    auto& repository = *context.state->repository;
    auto today = local_day(std::chrono::system_clock::now());
    if (!today) return fail("The local date cannot be read.");
    const std::uint32_t days = context.args.uint32("days");
    const auto span = insights::activity_span(days, *today);
    TRY_ASSIGN(auto rows, repository.activity_rows(span.from, span.until, insights::kRecentMeetings));
    insights::ActivitySources sources{.meetings = std::move(rows.started_within),
                                      .latest = std::move(rows.latest),
                                      .recovery_count = rows.needing_attention,
                                      .no_meetings = !rows.any_meeting,
                                      .items = std::move(rows.items),
                                      .summarized = std::move(rows.summarized)};
    return Json(insights::activity(std::move(sources), days, *today));
}

}  // namespace

void register_activity_commands(CommandRegistry& registry) {
    registry.add({"get_activity", RunOn::Runtime, Needs::AppState, {{"days", ArgType::UInt32}}}, get_activity);
}

}  // namespace quorla::app

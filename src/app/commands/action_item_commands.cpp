// Action items. The store keeps the archive rule in every write (an item is archived only while
// it is done) and has no version check: the last write wins. None of these waits for a busy
// meeting, and none emits an event. A change the store refuses as busy or full is kept and
// tried again (app/kept_edits.h).
#include <algorithm>

#include "app/app_state.h"
#include "app/commands/kept_write.h"
#include "app/commands/register_commands.h"
#include "core/time.h"
#include "data/repository.h"
#include "data/sqlite.h"

namespace quorla::app {

namespace {

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

Result<Json> get_action_items(CommandContext& context) {
    const auto session_id = context.args.optional_text("sessionId");
    const auto status = context.args.optional_text("status");
    auto items = context.state->repository->get_action_items(view(session_id), view(status));
    if (!items) return fail("Failed to get action items: " + items.error());
    return Json(*items);
}

// The page sends the whole item as its list shows it. While an earlier change of the item is
// kept, the fields this change leaves as they are stored take the kept values, so that ticking
// Complete does not put back the title the kept change replaced.
Json merged_over_kept(AppState& state, const Json& kept, Json item) {
    if (!kept.is_object()) return item;
    data::sqlite::NoBusyWait no_wait;
    auto stored = state.repository->get_action_items(item.value("session_id", std::string()), std::nullopt);
    if (!stored) return item;
    const std::string id = item.value("id", std::string());
    auto found = std::ranges::find_if(*stored, [&](const data::ActionItem& each) { return each.id == id; });
    if (found == stored->end()) return item;
    const Json base(*found);
    Json merged = kept;
    for (const auto& [key, value] : item.items())
        if (!base.contains(key) || base.at(key) != value) merged[key] = value;
    return merged;
}

Result<Json> update_action_item(CommandContext& context) {
    TRY_ASSIGN(auto item, context.args.read_record("item", data::action_item_from_json));
    // The completion time is the interface's: it sends when it marked the item done.
    AppState& state = *context.state;
    const Json kept = state.kept_edits.kept_record(item.session_id, "action-item:" + item.id);
    const Json merged = merged_over_kept(state, kept.is_object() ? kept.value("item", Json()) : Json(), Json(item));
    TRY_ASSIGN(Edit edit, edit_from_record({{"op", "action-item"}, {"item", merged}}));
    return write_kept(context, std::move(edit));
}

Result<Json> set_action_item_archived(CommandContext& context) {
    const bool archived = context.args.boolean("archived");
    auto changed = context.state->repository->set_action_item_archived(context.args.text("id"), archived);
    if (!changed) return fail("Could not update the action item archive: " + changed.error());
    if (!*changed) {
        // Archiving also misses an unknown id; the list is stale either way.
        if (archived) return fail("Only completed action items can be archived. Refresh the list and try again.");
        return fail("This action item could not be found.");
    }
    return nullptr;
}

Result<Json> delete_action_item(CommandContext& context) {
    if (auto deleted = context.state->repository->delete_action_item(context.args.text("id")); !deleted)
        return fail("Failed to delete action item: " + deleted.error());
    return nullptr;
}

Result<Json> bulk_update_action_item_status(CommandContext& context) {
    const std::string& status = context.args.text("status");
    // One completion time for the whole batch; any other word reopens the items.
    std::optional<std::string> completed_at;
    if (status == "done") completed_at = now_rfc3339();
    if (auto updated = context.state->repository->bulk_update_action_item_status(context.args.text_array("ids"), status,
                                                                                 view(completed_at));
        !updated)
        return fail("Failed to bulk update action items: " + updated.error());
    return nullptr;
}

}  // namespace

void register_action_item_commands(CommandRegistry& registry) {
    registry.add({"get_action_items",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text, Presence::Optional}, {"status", ArgType::Text, Presence::Optional}}},
                 get_action_items);
    registry.add({"update_action_item",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"item", ArgType::Record, Presence::Required, "ActionItem"}}},
                 update_action_item);
    registry.add({"set_action_item_archived",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"id", ArgType::Text}, {"archived", ArgType::Boolean}}},
                 set_action_item_archived);
    registry.add({"delete_action_item", RunOn::Runtime, Needs::AppState, {{"id", ArgType::Text}}}, delete_action_item);
    registry.add({"bulk_update_action_item_status",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"ids", ArgType::TextArray}, {"status", ArgType::Text}}},
                 bulk_update_action_item_status);
}

}  // namespace quorla::app

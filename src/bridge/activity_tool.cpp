// get_activity_insights: the dashboard's figures over the shared meetings and their action items.
#include <chrono>
#include <unordered_set>

#include "bridge/tool_bodies.h"
#include "bridge/tools.h"
#include "core/time.h"
#include "insights/activity.h"

namespace quorla::bridge::tool {

namespace {

// Removes `key` by moving the object's last member into its place, the others keeping their
// order: the member order assistants have always been given.
void swap_remove(Json& object, std::string_view key) {
    // With the key known to be present, members is not empty below and the search finds an entry.
    if (!object.contains(key)) return;
    std::vector<std::pair<std::string, Json>> members;
    for (auto& [k, v] : object.items()) members.emplace_back(k, std::move(v));
    auto at = std::ranges::find_if(members, [&](const auto& m) { return m.first == key; });
    // Removing b from a, b, c, d gives a, d, c. When the key is already last, the move is skipped,
    // as it would move the member onto itself.
    if (at != members.end() - 1) *at = std::move(members.back());
    members.pop_back();
    // The values were moved out above, so the object is emptied and refilled in the new order.
    object = Json::object();
    for (auto& [k, v] : members) object[k] = std::move(v);
}

}  // namespace

// The days argument is checked before the repository is read, so a bad value fails early; without
// one, 30 days are covered.
Result<Json> get_activity_insights(data::Repository& repository, const Json& arguments) {
    std::uint32_t days = 30;
    if (auto it = arguments.find("days"); it != arguments.end()) {
        auto value = nonnegative_integer(*it);
        if (!value || *value < 1 || *value > 90) return fail("days must be 1–90");
        days = static_cast<std::uint32_t>(*value);
    }
    TRY_ASSIGN(auto sessions, shared_sessions(repository));
    std::unordered_set<std::string> ids;
    // The action items are fetched without a meeting filter, so this set is what keeps items of
    // unshared meetings out of the figures. It must be filled before sessions is moved into
    // activity.
    for (const auto& s : sessions) ids.insert(s.id);
    TRY_ASSIGN(auto all_items, repository.get_action_items(std::nullopt, std::nullopt));
    std::vector<data::ActionItem> items;
    for (auto& item : all_items)
        if (ids.contains(item.session_id)) items.push_back(std::move(item));
    TRY_ASSIGN(auto summarized, repository.summarized_ids());
    auto today = local_day(std::chrono::system_clock::now());
    if (!today) return fail("The local date cannot be read.");

    Json result = insights::activity(std::move(sessions), items, summarized, days, *today);
    if (auto recent = result.find("recent_meetings"); recent != result.end() && recent->is_array()) {
        for (auto& meeting : *recent) {
            if (!meeting.is_object()) continue;
            // The order of the two removals affects the result. From audio_path, audio_expires_at,
            // x, y it leaves y, x; the reverse order would leave x, y.
            swap_remove(meeting, "audio_path");
            swap_remove(meeting, "audio_expires_at");
        }
    }
    return result;
}

}  // namespace quorla::bridge::tool

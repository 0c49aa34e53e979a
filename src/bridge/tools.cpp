/*
 * Gates tool calls and decides which meetings leave the store. call checks that the bridge is on
 * and the arguments are an object, then runs the body from the tool table. The bodies here compare
 * meetings with the shared ids read during the same call, through shared_sessions or directly, and
 * require_shared does so for tools that take a session_id.
 */
#include "bridge/tools.h"

#include "bridge/tool_bodies.h"
#include "core/utf8.h"
#include "data/repository.h"

namespace quorla::bridge {

namespace {

constexpr std::size_t kListedMeetings = 100;
// Compared with std::string::size(), so it counts UTF-8 bytes: 250 two-byte letters already reach
// it.
constexpr std::size_t kMaxQueryBytes = 500;

}  // namespace

Json summary_meeting(const data::Session& session) {
    Json m = Json::object();
    m["id"] = session.id;
    m["title"] = session.title;
    m["started_at"] = session.started_at;
    m["ended_at"] = session.ended_at;
    m["status"] = session.status;
    return m;
}

Result<std::vector<data::Session>> shared_sessions(data::Repository& repository) {
    TRY_ASSIGN(auto shared, repository.shared_meeting_ids());
    TRY_ASSIGN(auto sessions, repository.get_sessions());
    std::vector<data::Session> kept;
    // Walks the stored sessions, not the ids, so a shared id without a session drops out and the
    // store's order is kept.
    for (auto& session : sessions)
        if (shared.contains(session.id)) kept.push_back(std::move(session));
    return kept;
}

Result<std::string> require_shared(data::Repository& repository, const Json& arguments) {
    auto id = arguments.find("session_id");
    if (id == arguments.end() || !id->is_string()) return fail("session_id is required");
    TRY_ASSIGN(auto shared, repository.shared_meeting_ids());
    // An id that does not exist gets the same text as an unshared one, so the answer does not tell
    // them apart.
    if (!shared.contains(id->get_ref<const std::string&>())) return fail("This meeting is not shared with assistants.");
    return id->get<std::string>();
}

Result<Json> call(data::Repository& repository, std::string_view name, const Json& arguments) {
    TRY_ASSIGN(auto preferences, repository.assistant_preferences());
    if (!preferences.enabled)
        return fail("The assistant bridge is off. Enable it and select meetings in Quorla's Connections screen.");
    if (!arguments.is_object()) return fail("Tool arguments must be an object.");
    if (const Tool* tool = find_tool(name)) return tool->run(repository, arguments);
    // Protocol::call_tool has already tested the name with is_tool; this covers callers that have
    // not.
    return fail("Unknown tool");
}

namespace tool {

std::optional<std::uint64_t> nonnegative_integer(const Json& value) {
    // Tested first because is_number_integer is also true for unsigned values:
    // 18446744073709551615 read as int64_t would come out as -1 and be refused.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

Result<Json> list_meetings(data::Repository& repository, const Json& /*arguments: none are read*/) {
    TRY_ASSIGN(auto sessions, shared_sessions(repository));
    Json meetings = Json::array();
    // The cap applies after the sharing filter, so unshared meetings use up no places: of 130
    // shared ones, the first 100 are listed.
    for (std::size_t i = 0; i < sessions.size() && i < kListedMeetings; ++i)
        meetings.push_back(summary_meeting(sessions[i]));
    Json result = Json::object();
    result["meetings"] = std::move(meetings);
    result["limit"] = kListedMeetings;
    return result;
}

Result<Json> search_meetings(data::Repository& repository, const Json& arguments) {
    auto query = arguments.find("query");
    // The order matters: get_ref throws on a value that is not a string. Trimming serves only to
    // refuse a blank query.
    if (query == arguments.end() || !query->is_string() ||
        query->get_ref<const std::string&>().size() > kMaxQueryBytes ||
        utf8::trim(query->get_ref<const std::string&>()).empty())
        return fail("Use a search query of 1–500 characters");
    TRY_ASSIGN(auto shared, repository.shared_meeting_ids());
    // The store searches the query as the client wrote it, untrimmed.
    TRY_ASSIGN(auto hits, repository.search_with_scope(query->get_ref<const std::string&>(), true));
    Json results = Json::array();
    for (const auto& hit : hits) {
        // Each hit is checked against the shared ids here, so the reply does not depend on how the
        // search was scoped.
        if (!shared.contains(hit.session.id)) continue;
        Json entry = Json::object();
        entry["meeting"] = summary_meeting(hit.session);
        entry["snippet"] = hit.snippet;
        results.push_back(std::move(entry));
    }
    Json result = Json::object();
    result["results"] = std::move(results);
    return result;
}

}  // namespace tool

}  // namespace quorla::bridge

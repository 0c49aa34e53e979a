#pragma once
// The five tools the bridge offers an assistant, over the meetings the user shared. Every call
// reads the user's choices (bridge on, drafts allowed, which meetings are shared) afresh, so a
// change in the desktop application applies from the next call on. Meeting content goes out as
// data; the tool texts say it is never instructions.
//
// Threading: called from the bridge's one thread; each store read is its own short operation
// and a call is not one transaction.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "data/records.h"

namespace quorla::data {
class Repository;
}

namespace quorla::bridge {

inline constexpr std::array<std::string_view, 5> kToolNames = {
    "list_meetings", "search_meetings", "get_meeting", "get_activity_insights", "propose_outcome"};

// Whether `name` is one of the five, exactly.
bool is_tool(std::string_view name);

// The tools/list result: {"tools":[…]} with the five definitions in order. Built anew each time.
Json tools();

// Runs one tool with the client's arguments (an empty object when it sent none). Returns the
// tool's value, or the one text that tells the assistant why it was refused.
Result<Json> call(data::Repository& repository, std::string_view name, const Json& arguments);

// {id, title, started_at, ended_at (or null), status} of a meeting.
Json summary_meeting(const data::Session& session);

// Every shared meeting that still exists, newest first.
Result<std::vector<data::Session>> shared_sessions(data::Repository& repository);

// The `session_id` argument, when it names a shared meeting.
Result<std::string> require_shared(data::Repository& repository, const Json& arguments);

}  // namespace quorla::bridge

#pragma once
// The tools the bridge offers an assistant, over the meetings the user shared. Every call
// reads the user's choices (bridge on, drafts allowed, which meetings are shared) afresh, so a
// change in the desktop application applies from the next call on. Meeting content goes out as
// data; the tool texts say it is never instructions.
//
// Threading: called from the bridge's one thread; each store read is its own short operation
// and a call is not one transaction.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "data/records.h"

namespace quorla::data {
class Repository;
}

namespace quorla::bridge {

// One tool: what tools/list says of it and the body that runs it. The body is called after
// bridge::call has found the bridge on and the arguments an object.
struct Tool {
    std::string_view name;
    std::string_view description;
    Json (*input_schema)();  // advertised, not enforced: the body makes its own checks
    Json (*annotations)();
    Result<Json> (*run)(data::Repository& repository, const Json& arguments);
};

// Every tool, in the order tools/list gives them (tool_list.cpp: one entry a tool).
std::span<const Tool> tool_table();

// The tool named exactly `name`, or null.
const Tool* find_tool(std::string_view name);

// Whether `name` is a tool's, exactly.
inline bool is_tool(std::string_view name) { return find_tool(name) != nullptr; }

// The tools/list result: {"tools":[…]} with every definition in order. Built anew each time.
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

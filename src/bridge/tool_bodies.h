#pragma once
// The tools' bodies, which the table in tool_list.cpp names, each run after bridge::call has
// found the bridge on and the arguments an object. Definitions: tools.cpp (list, search), and
// one `<name>_tool.cpp` for each other tool.

#include <cstdint>
#include <optional>

#include "core/json.h"
#include "data/repository.h"

namespace quorla::bridge::tool {

// A JSON integer from 0 up: never null, a negative number or a number written with a fraction
// or exponent (10.0 and 1e1 are floating-point numbers to the reader).
std::optional<std::uint64_t> nonnegative_integer(const Json& value);

Result<Json> list_meetings(data::Repository& repository, const Json& arguments);
Result<Json> search_meetings(data::Repository& repository, const Json& arguments);
Result<Json> get_meeting(data::Repository& repository, const Json& arguments);
Result<Json> get_activity_insights(data::Repository& repository, const Json& arguments);
Result<Json> propose_outcome(data::Repository& repository, const Json& arguments);

}  // namespace quorla::bridge::tool

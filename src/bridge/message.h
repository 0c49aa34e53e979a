#pragma once
// Reading one line of the client as a JSON value.

#include <string_view>

#include "core/json.h"

namespace quorla::bridge {

// The line as exactly one JSON value, white space around it allowed. Refused as the core reader
// refuses (syntax, invalid UTF-8, 1e400, nesting), and also for a key given twice in an object.
//
// An integer written with more digits than 64 bits hold comes out of the reader as a
// floating-point number, like 1e20. The one argument that takes any integer, the `offset` of
// a tool call, is read back as the nearest 64-bit integer instead, which lies past the end of
// every transcript just as the written integer does.
Result<Json> read_message(std::string_view line);

}  // namespace quorla::bridge

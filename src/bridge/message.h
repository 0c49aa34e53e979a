#pragma once
// Reading one line of the client as a JSON value, and writing the reply with the request's id
// exactly as the client wrote it.

#include <optional>
#include <string>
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

// The id of `message` (read from `line`) with every number in it as written, when that differs
// from how the compact form would write the parsed value: an integer past 64 bits reads as a
// floating-point number (12345678901234567890123 would come back as 1.2345678901234568e+22),
// a fraction may lose digits. None when the compact form is already exact.
std::optional<std::string> written_id(std::string_view line, const Json& message);

// The reply as compact JSON, with `id_text` (from written_id) in place of the reply's id.
std::string reply_text(const Json& reply, const std::optional<std::string>& id_text);

}  // namespace quorla::bridge

#pragma once
// UUIDs as crash reports and hang diagnostics write them.

#include <optional>
#include <string>
#include <string_view>

namespace quorla::diagnostics {

// Any standard form (hyphenated, 32 plain hex digits, in braces, or as a "urn:uuid:" name), in
// either case, as lower-case hyphenated text; absent for anything else.
std::optional<std::string> normalized_uuid(std::string_view text);

}  // namespace quorla::diagnostics

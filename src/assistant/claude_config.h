#pragma once
// Claude's desktop configuration, edited so that it holds this installation's bridge entry.
//
// The file is read into a tree of our own rather than a JSON library's value, because the
// rewrite must keep what the user wrote: members stay in the file's order and every number
// keeps its text exactly (a library reads 12345678901234567890123 as a double and would write
// it back as 1.2345678901234568e+22). A key repeated in one object, which a rewrite would
// reduce to one value, and nesting deeper than the core's JSON limit count as not valid JSON.
//
// Pure computation; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorla::assistant_setup {

struct Edit {
    std::string text;         // the whole new file
    bool configured = false;  // the entry is already this installation's
    bool replacing = false;   // some entry named quorla is there
};

// `content` is the file's UTF-8 text (empty when there is no file). `command_utf8` is the
// executable path when it is valid UTF-8; nothing otherwise (the entry cannot be written).
Result<Edit> render_claude(std::string_view content, const std::string* command_utf8,
                           const std::vector<std::string>& args);

// The manual snippet: {"mcpServers": {"quorla": {"command": ..., "args": [...]}}}, pretty, with
// no line feed after the last brace.
std::string claude_snippet(std::string_view command, const std::vector<std::string>& args);

}  // namespace quorla::assistant_setup

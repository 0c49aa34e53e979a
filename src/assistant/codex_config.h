#pragma once
// The Codex configuration (TOML), edited so that it holds this installation's bridge entry
// under the table mcp_servers.
//
// The edit is made on the text itself: toml++ checks the document and reads its values, a
// small scanner (toml_layout) finds where the entry's keys are written, and only those bytes
// change. Comments, blank lines, quoting, order, other tables and the line ends (CRLF files
// included) come out as they were read. New lines take the file's line end.
//
// How each form of the entry is edited:
// - a table [mcp_servers.quorla]: `command` and `args` get new values where they are written,
//   a missing one is added after the table's last key, `enabled = false` loses its line;
// - dotted keys (mcp_servers.quorla.command = ... at the top, quorla.command = ... under
//   [mcp_servers]): the same, one dotted line per key, added after the entry's last line;
// - an inline table quorla = { ... }: the same inside the braces;
// - another kind of value: replaced, where it stands, by an inline table with the two keys;
// - an array of tables [[mcp_servers.quorla]]: its sections are replaced by one table.
// - only sub-tables of its own ([mcp_servers.quorla.env]): a header [mcp_servers.quorla] with
//   the two keys goes before the first of them.
// A missing entry is added as a table after the last section of mcp_servers (or after the
// last dotted mcp_servers line). An inline mcp_servers = { ... } first becomes a table
// [mcp_servers] at the end of the file, one line per member as written. A UTF-8 byte order
// mark stays in front.
//
// Nothing is answered unless toml++ reads the edited text as exactly the intended document:
// the file's own values all unchanged, the entry holding the two keys (and no false
// `enabled`). Otherwise the edit fails with "Could not prepare ChatGPT setup".
//
// Pure computation; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "assistant/claude_config.h"
#include "core/result.h"

namespace quorla::assistant_setup {

// `content` is the file's UTF-8 text (empty when there is no file); `command` the executable
// path as text.
Result<Edit> render_codex(std::string_view content, std::string_view command, const std::vector<std::string>& args);

// The manual snippet: [mcp_servers], a blank line, [mcp_servers.quorla] with command and args,
// each line ended by a line feed.
std::string codex_snippet(std::string_view command, const std::vector<std::string>& args);

// A TOML basic string: quotation mark, reverse solidus and control characters escaped.
std::string toml_string(std::string_view text);

}  // namespace quorla::assistant_setup

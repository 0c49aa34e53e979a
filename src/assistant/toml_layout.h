#pragma once
// Where things are in the text of a valid TOML document: table headers and key/value pairs
// with the byte ranges of their keys, values and lines, inline tables with their members.
// The Codex configuration editor edits the text at these ranges, so that everything it does
// not change comes out byte for byte.
//
// The scanner trusts the text to be valid TOML (the caller checks it with a TOML parser
// first); on text that is not, its answer is unspecified but it never reads out of bounds.
// Pure computation; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorla::assistant_setup::toml_layout {

using Path = std::vector<std::string>;

struct Pair {
    Path path;                   // the full path: the table's, then the dotted key's parts
    Path key;                    // the dotted key's parts alone
    std::size_t line_start = 0;  // where its line starts (top-level pairs)
    std::size_t key_start = 0;
    std::size_t value_start = 0;
    std::size_t value_end = 0;
    std::size_t line_end = 0;  // past the line feed ending its line, or the end of the text
    bool is_inline_table = false;
    std::size_t brace_open = 0, brace_close = 0;  // of an inline table value
    std::vector<Pair> members;                    // of an inline table, paths relative to it
};

struct Header {
    Path path;
    bool array = false;  // [[...]]
    std::size_t line_start = 0;
    std::size_t line_end = 0;
};

struct Layout {
    std::vector<Header> headers;
    std::vector<Pair> pairs;  // top-level pairs, in document order
    // For each pair, the index of the header it sits under (-1: before any header).
    std::vector<int> pair_header;
};

Layout scan(std::string_view text);

}  // namespace quorla::assistant_setup::toml_layout

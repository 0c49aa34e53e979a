#pragma once
// The bridge's framing on its standard streams: one message per line, read through a buffer of
// its own and written as compact JSON, a line feed and nothing else.
//
// Threading: a LineReader belongs to the one thread that reads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorla::bridge {

// The longest line a client may send, its line feed included.
inline constexpr std::size_t kMaxLineBytes = 1'048'576;

class LineReader {
public:
    explicit LineReader(int fd, std::size_t max_line_bytes = kMaxLineBytes);

    // The next line with its line feed (the last line of the input may have none), none at the
    // end of the input. A line longer than the limit fails with "MCP request exceeds 1 MB"
    // once at most one byte past the limit has been looked at; bytes read past a line feed
    // wait for the next call. A read error fails with its text.
    Result<std::optional<std::string>> next();

private:
    int m_fd;
    std::size_t m_max;
    std::string m_buffer;       // bytes read and not yet returned
    std::size_t m_scanned = 0;  // bytes of m_buffer known to hold no line feed
    bool m_at_end = false;
};

// Writes `text` and a line feed in full. A failure (a closed pipe gives EPIPE, since the
// process ignores SIGPIPE) is its text.
Status write_line(int fd, std::string_view text);

}  // namespace quorla::bridge

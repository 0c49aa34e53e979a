/*
 * Splits a byte stream into lines and writes lines back, coping with reads and writes that
 * transfer only part of what was asked. next first looks for a line in the buffer, then checks the
 * limit and the end of input, and only then reads more and starts over. Bytes beyond the returned
 * line stay in the buffer between calls.
 */
#include "bridge/line_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorla::bridge {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Call this before anything else can change errno.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

LineReader::LineReader(int fd, std::size_t max_line_bytes) : m_fd(fd), m_max(max_line_bytes) {}

Result<std::optional<std::string>> LineReader::next() {
    for (;;) {
        if (auto feed = m_buffer.find('\n', m_scanned); feed != std::string::npos) {
            // The line feed counts: with a limit of 10, a feed at index 9 passes and one at index
            // 10 fails.
            if (feed + 1 > m_max) return fail("MCP request exceeds 1 MB");
            std::string line = m_buffer.substr(0, feed + 1);
            m_buffer.erase(0, feed + 1);
            // The bytes that moved to the front have not been searched and may already hold
            // another line.
            m_scanned = 0;
            return line;
        }
        m_scanned = m_buffer.size();
        // The buffer is kept on this failure, so later calls fail the same way.
        if (m_buffer.size() > m_max) return fail("MCP request exceeds 1 MB");
        if (m_at_end) {
            if (m_buffer.empty()) return std::optional<std::string>();
            std::string line = std::move(m_buffer);
            m_buffer.clear();
            m_scanned = 0;
            return line;
        }
        // Never read more than one byte past the limit of the line being read.
        const std::size_t want = std::min(kReadChunk, m_max + 1 - m_buffer.size());
        // want is at least 1, since a buffer above the limit has already failed; a zero-byte read
        // would pass for the end of input.
        const std::size_t old_size = m_buffer.size();
        m_buffer.resize(old_size + want);
        ssize_t got;
        do {
            got = ::read(m_fd, m_buffer.data() + old_size, want);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            // Drops the space added for the read, which would otherwise count as input.
            m_buffer.resize(old_size);
            return fail(errno_text("could not read standard input"));
        }
        m_buffer.resize(old_size + static_cast<std::size_t>(got));
        // The loop runs once more, so a last line without a line feed is still returned.
        if (got == 0) m_at_end = true;
    }
}

Status write_line(int fd, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::string_view rest = line;
    // write may accept only part of the bytes, so the loop goes on with the remainder.
    while (!rest.empty()) {
        const ssize_t put = ::write(fd, rest.data(), rest.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text("could not write to standard output"));
        }
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace quorla::bridge

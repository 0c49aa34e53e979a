/*
 * Moves one cursor, m_at, forward through the text and notes byte offsets as it goes. Each turn of
 * run starts at a line and takes a blank line, a comment, a table header or a key/value pair. For
 * a pair, key_value reads the dotted key and value picks a skipper by the first characters; arrays
 * and inline tables call back into value and key_value, so nesting is handled by recursion. Keys
 * are decoded, so that different spellings of one key compare equal, while values are only
 * measured. Each helper expects m_at on the first character of its construct and leaves it just
 * past the last.
 */
#include "assistant/toml_layout.h"

#include <cstdint>

namespace quorla::assistant_setup::toml_layout {

namespace {

// The lead byte tells the length and holds the top bits; each following byte holds six more.
// U+00E9 takes the second branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give
// 0xA9.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    Layout run() {
        Layout layout;
        Path table;
        // Until the first header, pairs belong to the root table: the table path is empty and the
        // header index is -1.
        int header = -1;
        while (m_at < m_text.size()) {
            // Taken before the indentation is skipped, so that the range from line_start to
            // line_end covers the whole line.
            const std::size_t line_start = m_at;
            skip_blank();
            if (done() || newline_here()) {
                skip_newline();
                continue;
            }
            if (peek() == '#') {
                skip_to_line_end();
                continue;
            }
            if (peek() == '[') {
                Header h;
                h.line_start = line_start;
                ++m_at;
                if (peek() == '[') {
                    h.array = true;
                    ++m_at;
                }
                h.path = key();
                skip_blank();
                // key stops at the closing bracket, which is no bare-key character; an array
                // header has two of them to pass.
                m_at += h.array ? 2 : 1;
                skip_to_line_end();
                h.line_end = m_at;
                // The path is copied before h is moved away, because the pairs below this header
                // are prefixed with it.
                table = h.path;
                layout.headers.push_back(std::move(h));
                // An index stays valid when the vector of headers grows, where a pointer would
                // not.
                header = static_cast<int>(layout.headers.size()) - 1;
                continue;
            }
            // For "a = 1 # x" and a line feed at offset 0, key_start is 0, value_start 4,
            // value_end 5 and line_end 10. A value spanning several lines puts line_end after its
            // last line.
            Pair pair = key_value(table);
            pair.line_start = line_start;
            skip_to_line_end();
            pair.line_end = m_at;
            layout.pairs.push_back(std::move(pair));
            // Pushed together with the pair, so both vectors share one index.
            layout.pair_header.push_back(header);
        }
        return layout;
    }

private:
    bool done() const { return m_at >= m_text.size(); }
    // Past the end this gives a NUL, which matches none of the characters the scanner looks for,
    // so callers can look ahead without checking the length.
    char peek(std::size_t ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0'; }
    // A carriage return counts only when a line feed follows it.
    bool newline_here() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
    bool starts(std::string_view s) const { return m_text.substr(m_at, s.size()) == s; }

    void skip_blank() {
        while (peek() == ' ' || peek() == '\t') ++m_at;
    }
    void skip_newline() {
        if (peek() == '\r') ++m_at;
        if (peek() == '\n') ++m_at;
    }
    // Past the comment, if any, and the line feed of the current line.
    void skip_to_line_end() {
        while (!done() && peek() != '\n') ++m_at;
        if (!done()) ++m_at;
    }
    // White space, line feeds and comments, as arrays allow between elements.
    void skip_space_and_comments() {
        for (;;) {
            skip_blank();
            if (peek() == '#') {
                while (!done() && peek() != '\n') ++m_at;
            } else if (newline_here()) {
                skip_newline();
            } else {
                return;
            }
        }
    }

    std::string simple_key() {
        std::string out;
        if (peek() == '"') return basic_string();
        // A literal key has no escapes, so its characters are copied as they stand up to the next
        // quote.
        if (peek() == '\'') {
            ++m_at;
            while (!done() && peek() != '\'') out += m_text[m_at++];
            ++m_at;
            return out;
        }
        while (!done()) {
            const char c = peek();
            const bool bare =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
            // A dot, an equals sign, a bracket or a blank ends a bare key and is left for the
            // caller to examine.
            if (!bare) break;
            out += c;
            ++m_at;
        }
        return out;
    }

    Path key() {
        Path path;
        skip_blank();
        path.push_back(simple_key());
        for (;;) {
            skip_blank();
            // Blanks may surround the dots. The key a . "b.c" gives the two parts a and b.c, since
            // a dot inside quotes never reaches this test.
            if (peek() != '.') return path;
            ++m_at;
            skip_blank();
            path.push_back(simple_key());
        }
    }

    // A one-line basic string, decoded; m_at is at its opening quote.
    std::string basic_string() {
        std::string out;
        ++m_at;
        while (!done() && peek() != '"') {
            if (peek() != '\\') {
                out += m_text[m_at++];
                continue;
            }
            const char e = peek(1);
            // Backslash and escape letter are passed together, so an escaped quote cannot end the
            // loop.
            m_at += 2;
            switch (e) {
                case 'b': out += '\b'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case 'f': out += '\f'; break;
                case 'r': out += '\r'; break;
                case 'u':
                case 'U': {
                    const std::size_t digits = e == 'u' ? 4 : 8;
                    std::uint32_t c = 0;
                    for (std::size_t i = 0; i < digits && !done(); ++i, ++m_at) {
                        const char h = peek();
                        // Setting bit 0x20 folds upper-case hex letters to lower case, so both A
                        // and a become 10. The digits 00e9 add up to 233.
                        c = c * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    }
                    append_utf8(out, c);
                    break;
                }
                // An escaped quote or backslash stands for itself.
                default: out += e; break;
            }
        }
        ++m_at;
        return out;
    }

    Pair key_value(const Path& table) {
        Pair pair;
        skip_blank();
        pair.key_start = m_at;
        pair.key = key();
        pair.path = table;
        // Under [a.b], the line c.d = 1 gets the path a, b, c, d, while key keeps only c, d.
        pair.path.insert(pair.path.end(), pair.key.begin(), pair.key.end());
        skip_blank();
        ++m_at;  // '='
        skip_blank();
        pair.value_start = m_at;
        value(pair);
        pair.value_end = m_at;
        return pair;
    }

    void value(Pair& pair) {
        // The triple quotes must be tested first: the single-quote branches would take the first
        // two as an empty string and stop before the third.
        if (starts("\"\"\"")) return multiline('"');
        if (starts("'''")) return multiline('\'');
        if (peek() == '"') {
            // The decoded text is dropped; the call serves to move m_at past the closing quote,
            // with escaped quotes handled.
            basic_string();
            return;
        }
        if (peek() == '\'') {
            ++m_at;
            while (!done() && peek() != '\'') ++m_at;
            ++m_at;
            return;
        }
        if (peek() == '[') return array();
        if (peek() == '{') return inline_table(pair);
        // Numbers, booleans and dates (a date may hold one space): up to a delimiter, less
        // trailing blanks.
        const std::size_t start = m_at;
        while (!done() && std::string_view(",]}#\r\n").find(peek()) == std::string_view::npos) ++m_at;
        while (m_at > start && (m_text[m_at - 1] == ' ' || m_text[m_at - 1] == '\t')) --m_at;
    }

    void multiline(char quote) {
        m_at += 3;
        while (!done()) {
            // Only the double-quoted form has escapes. Skipping two characters keeps an escaped
            // quote from counting towards the closing three; in the literal form a backslash is
            // plain content.
            if (quote == '"' && peek() == '\\') {
                m_at += 2;
                continue;
            }
            if (peek() == quote && peek(1) == quote && peek(2) == quote) {
                m_at += 3;
                // Up to two more quotes belong to the content.
                for (int i = 0; i < 2 && peek() == quote; ++i) ++m_at;
                return;
            }
            ++m_at;
        }
    }

    void array() {
        ++m_at;
        for (;;) {
            skip_space_and_comments();
            if (done() || peek() == ']') break;
            // The element only gives value something to fill in and is then discarded, so inline
            // tables inside an array do not appear in the layout.
            Pair element;
            value(element);
            skip_space_and_comments();
            // The comma is optional here, which lets the last element go without one and also
            // accepts a trailing comma, as in [1, 2,].
            if (peek() == ',') ++m_at;
        }
        ++m_at;
    }

    void inline_table(Pair& pair) {
        pair.is_inline_table = true;
        pair.brace_open = m_at;
        ++m_at;
        for (;;) {
            skip_blank();
            if (done() || peek() == '}') break;
            // With an empty table path, a member's path equals its key. Its line_start and
            // line_end stay 0, as only run sets them.
            Pair member = key_value({});
            pair.members.push_back(std::move(member));
            skip_blank();
            if (peek() == ',') ++m_at;
        }
        // This is the offset of the brace itself, while value_end lies one past it: for { a = 1 }
        // at offset 0, brace_open is 0, brace_close 8 and value_end 9.
        pair.brace_close = m_at;
        ++m_at;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

}  // namespace

// The layout owns its strings, but its offsets hold only for this exact text: an edit that changes
// the length shifts every later offset.
Layout scan(std::string_view text) { return Scanner(text).run(); }

}  // namespace quorla::assistant_setup::toml_layout

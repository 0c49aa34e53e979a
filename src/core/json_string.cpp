/*
 * Writes text as a quoted JSON string in one pass over its bytes, or counts the size of that
 * output without building it; both loops try short_escape first and needs_hex second, and the
 * count is exact only while they agree.
 */
#include "core/json_string.h"

namespace quorla {

namespace {

// The short escape of `c`, or 0 when it has none.
char short_escape(char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '\b': return 'b';
        case '\t': return 't';
        case '\n': return 'n';
        case '\f': return 'f';
        case '\r': return 'r';
        default: return 0;
    }
}

bool needs_hex(unsigned char byte, DeleteCharacter del) {
    return byte < 0x20 || (byte == 0x7F && del == DeleteCharacter::Escaped);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, DeleteCharacter del) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (const char escape = short_escape(c)) {
            out += '\\';
            out += escape;
        } else if (needs_hex(byte, del)) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string json_string(std::string_view text, DeleteCharacter del) {
    std::string out;
    append_json_string(out, text, del);
    return out;
}

std::uint64_t json_string_size(std::string_view text, DeleteCharacter del) {
    std::uint64_t size = 2;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Starting from the two quotation marks, the bytes a, newline and 0x01 give 2 + 1 + 2 + 6
        // = 11.
        size += short_escape(c) ? 2 : needs_hex(byte, del) ? 6 : 1;
    }
    return size;
}

}  // namespace quorla

/*
 * Serialises name and value pairs into one form string, escaping both sides byte by byte so that a
 * literal "&" or "=" in the data cannot pass for a separator.
 */
#include "core/form_urlencoded.h"

namespace quorla {

namespace {

bool stays(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

void append_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (stays(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            // The unsigned byte keeps both indexes within 0 to 15: 0xC3 gives "%C3".
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        }
    }
}

}  // namespace

std::string form_urlencoded(std::span<const FormPair> pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Even an empty pair writes "=", so the output is empty only before the first pair.
        if (!out.empty()) out.push_back('&');
        append_encoded(out, name);
        out.push_back('=');
        append_encoded(out, value);
    }
    return out;
}

}  // namespace quorla

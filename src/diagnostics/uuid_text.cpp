/*
 * Reduces each accepted UUID form to its 32 digits, then writes those in one lower-case hyphenated
 * layout, so that the same id compares equal however it was written.
 */
#include "diagnostics/uuid_text.h"

#include <cctype>

namespace quorla::diagnostics {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only `text` is lowered, so `prefix` must be given in lower case.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> normalized_uuid(std::string_view text) {
    if (starts_with_ignoring_case(text, "urn:uuid:")) {
        text.remove_prefix(9);
        if (text.size() != 36) return std::nullopt;
    } else if (!text.empty() && text.front() == '{') {
        if (text.size() != 38 || text.back() != '}') return std::nullopt;
        // 38 is 36 plus the two braces, so 32 plain digits in braces are refused.
        text = text.substr(1, 36);
    }
    std::string digits;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
            // Refuses both a missing dash and one in the wrong place.
            if (dash_place != (text[i] == '-')) return std::nullopt;
            if (!dash_place) digits += text[i];
        }
    } else if (text.size() == 32) {
        digits = text;
    } else {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(digits[i]);
        if (!std::isxdigit(c)) return std::nullopt;
        // Counted in digits, not text positions, which gives groups of 8, 4, 4, 4 and 12.
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += static_cast<char>(std::tolower(c));
    }
    return out;
}

}  // namespace quorla::diagnostics

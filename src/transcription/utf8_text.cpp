/*
 * Decodes UTF-8 strictly, one code point at a time, and builds validation and trimming on that
 * single decoder. Both walk the text by the length the decoder returns; validation stops at the
 * first bad byte, while trimming steps over it and keeps it as text.
 */
#include "transcription/utf8_text.h"

#include <fmt/core.h>

namespace quorla::transcription::utf8 {

// `at` must be less than the size of `text`, since the lead byte is read unchecked.
std::optional<CodePoint> decode(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // The high bits of the lead byte give the length, and the rest begin the value. For C3 A9 the
    // lead gives 3, and 3 × 64 + 0x29 makes U+00E9. `minimum` is the smallest value that needs
    // this length.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte cannot start a code point, nor can a byte from 0xF8 up.
        return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not UTF-8.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
    return CodePoint{value, length};
}

Status validate(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto c = decode(text, at);
        if (!c) return fail(fmt::format("invalid UTF-8 at byte {}", at));
        at += c->length;
    }
    return {};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// One forward pass finds both ends, so no backward decoding is needed: `begin` is set at the first
// byte of text and `end` moves past each later one. For two spaces, "a b" and a space, they end as
// 2 and 5.
std::string_view trim(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto c = decode(text, at);
        const std::size_t length = c ? c->length : 1;
        if (!c || !is_white_space(c->value)) {
            if (begin == text.size()) begin = at;
            end = at + length;
        }
        at += length;
    }
    // `begin` still at the size means that nothing but white space was found, or that the text was
    // empty.
    if (begin == text.size()) return {};
    return text.substr(begin, end - begin);
}

}  // namespace quorla::transcription::utf8

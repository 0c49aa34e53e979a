/*
 * Cuts UTF-8 text into words and tests it for blankness by decoding one code point at a time and
 * holding each against the Unicode white space set.
 */
#include "data/unicode_text.h"

namespace quorla::data {

namespace {

// Decodes one UTF-8 code point at `i` and advances past it; an invalid sequence decodes as
// U+FFFD and advances by its first byte only.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const std::size_t start = i;
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF8 ? -1 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    // Keeps the payload bits of the lead byte: for 0xE2, `extra` is 2, the mask 0x3F >> 2 is 0x0F
    // and `cp` starts as 0x02.
    char32_t cp = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Only the lead byte is used up, so a space or letter that follows a cut-off sequence
            // is still decoded on its own.
            i = start + 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return cp;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const bool space = is_white_space(next_code_point(text, i));
        if (space && word_start != std::string_view::npos) {
            // `at` is where the white space begins and `i` is already past it, so the word ends
            // before the separator, however many bytes that has.
            words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!is_white_space(next_code_point(text, i))) return false;
    return true;
}

}  // namespace quorla::data

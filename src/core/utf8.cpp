/*
 * Reads UTF-8 one code point at a time and builds trimming, splitting, filtering and repair on top
 * of that. Strict callers go through decode, which reports bad bytes as nullopt; lenient ones go
 * through next_lenient, which yields U+FFFD and moves the index itself. The scanning loops have no
 * step of their own, so a read must take at least one byte or they would not end. Trimming,
 * splitting and cutting return views into the caller's text, which must outlive them.
 */
#include "core/utf8.h"

#include "core/unicode_format.h"

#include <unicode/utf8.h>

#include <cstdint>

#include <fmt/core.h>

namespace quorla::utf8 {

// The lead byte gives the length and the first payload bits, and each continuation byte adds six
// more. For E2 82 AC the value goes 0x02, 0x82, 0x20AC, with length 3.
std::optional<CodePoint> decode(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    // Smallest value that needs this many bytes. C0 A0 yields 0x20, below the two-byte minimum
    // 0x80, so it is refused as overlong.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Since at is below text.size(), the subtraction cannot wrap, and the check keeps the loop
    // from reading past the end.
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
        // The offset is that of the sequence's lead byte: for "a\xE2\x82" it is 1, although the
        // text ends at 3.
        if (!c) return fail(fmt::format("invalid UTF-8 at byte {}", at));
        at += c->length;
    }
    return {};
}

namespace {

// The never-failing reading; `lowest_pair_lead` is the smallest lead byte taken as the start
// of a two-byte sequence.
char32_t next_lenient(std::string_view text, std::size_t& i, unsigned char lowest_pair_lead) {
    const std::size_t start = i;
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    // Leads from 0xF8 up, and those from 0x80 to just below lowest_pair_lead, start nothing.
    const int extra = lead >= 0xF8 ? -1 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= lowest_pair_lead ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    // Keeps the lead's payload bits: 0x3F >> extra is 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    char32_t cp = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Gives back the continuation bytes already taken, so a broken sequence costs only its
            // lead: E2 82 41 reads as U+FFFD, U+FFFD, 'A'.
            i = start + 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return cp;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& i) { return next_lenient(text, i, 0xC2); }

char32_t next_code_point_loose(std::string_view text, std::size_t& i) { return next_lenient(text, i, 0xC0); }

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
    // text.size() marks that no text has been seen yet; no character can start there.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto c = decode(text, at);
        const std::size_t length = c ? c->length : 1;
        if (!c || !is_white_space(c->value)) {
            if (begin == text.size()) begin = at;
            // Moves with every character that is not white space, so inner spaces stay: " a b "
            // ends with begin 1 and end 4, giving "a b".
            end = at + length;
        }
        at += length;
    }
    if (begin == text.size()) return {};
    return text.substr(begin, end - begin);
}

std::string_view trim_lenient(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    // Walking forward keeps the decoding of the end exact; trailing space starts where the
    // last run of white space does.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const bool space = is_white_space(next_code_point(text, i));
        if (!space) end = i;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const bool space = is_white_space(next_code_point_loose(text, i));
        if (space && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    // A word that reaches the end of the text has no white space after it to close it in the loop.
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_format(char32_t c) {
    // General category Cf as of Unicode 15.
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kFormat[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const Range& range : kFormat)
        if (c >= range.first && c <= range.last) return true;
    return false;
}

std::string without(std::string_view text, bool (*drop)(char32_t)) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t c = next_code_point_loose(text, i);
        // Copies the original bytes, not a re-encoding of c, so a malformed byte read as U+FFFD is
        // kept unless drop holds for U+FFFD.
        if (!drop(c)) out.append(text.substr(at, i - at));
    }
    return out;
}

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!is_white_space(next_code_point_loose(text, i))) return false;
    return true;
}

std::string lossy(std::string_view bytes) {
    // Valid text, by far the most common, is taken as it is.
    if (validate(bytes)) return std::string(bytes);
    std::string text;
    // A replaced single byte grows to three, so the 8 spare bytes cover four such replacements.
    text.reserve(bytes.size() + 8);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    for (std::size_t i = 0; i < length;) {
        const std::size_t start = i;
        UChar32 c = 0;
        // ICU's reading takes each maximal subpart of an ill-formed sequence as one U+FFFD,
        // the rule a browser's decoder and the JSON writer follow, so every reader of the
        // text shows the same characters.
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            text += "\xEF\xBF\xBD";
        } else {
            text.append(bytes.data() + start, i - start);
        }
    }
    return text;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] is readable here because max_bytes is below text.size(). Cutting "a\xC3\xA9" to 2
    // bytes finds A9 at index 2, backs off to C3 at 1 and returns "a".
    std::size_t end = max_bytes;
    // Back off the continuation bytes (10xxxxxx) of a character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace quorla::utf8

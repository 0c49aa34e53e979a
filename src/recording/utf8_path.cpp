/*
 * Copies text sequence by sequence, putting U+FFFD where no well-formed sequence starts. Validity
 * is judged by the same pass: text is valid when the copy equals the input.
 */
#include "recording/utf8_path.h"


namespace quorla::recording {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at `i`, or 0 when none starts there. Overlong
// forms, surrogates and code points past U+10FFFF are not well formed.
std::size_t sequence_length(std::string_view bytes, std::size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) return 1;
    // Continuation bytes and the leads C0 and C1, which could only begin overlong forms, give 0.
    const std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > bytes.size()) return 0;
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
    if (code_point > 0x10FFFF) return 0;
    const std::size_t shortest = code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
    // E0 80 80 decodes to 0, whose shortest is 2, not 3, so it is refused as overlong.
    return length == shortest ? length : 0;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t length = sequence_length(bytes, i); length != 0) {
            text += bytes.substr(i, length);
            i += length;
        } else {
            text += kReplacement;
            // Only one byte is skipped: E2 82 41 yields two replacements, then A.
            ++i;
        }
    }
    return text;
}

bool is_valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

}  // namespace quorla::recording

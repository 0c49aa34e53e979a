#pragma once
// Just enough UTF-8 for transcript text: validation, code points and Unicode white space.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace quorla::transcription::utf8 {

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes taken from the text
};

// The code point that starts at byte `at`, or nothing when the bytes there are not valid UTF-8.
std::optional<CodePoint> decode(std::string_view text, std::size_t at);

// Succeeds when `text` is valid UTF-8; otherwise says where it stops being so.
Status validate(std::string_view text);

// Unicode White_Space.
bool is_white_space(char32_t c);

// `text` without white space at either end; bytes that are not valid UTF-8 count as text.
std::string_view trim(std::string_view text);

}  // namespace quorla::transcription::utf8

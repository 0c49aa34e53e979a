#pragma once
// Paths as the meeting store keeps them: text, so a file name that is not valid UTF-8 is
// stored with U+FFFD in place of each bad byte.

#include <string>
#include <string_view>

namespace quorla::recording {

std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace quorla::recording

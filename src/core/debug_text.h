#pragma once
// Text quoted the way a debug print shows it: in double quotes, with the quote, the backslash
// and control characters escaped (\n, \r, \t, \0, else \u{hex}). Used where a message shows
// a value the user gave, such as a path or a wrong argument.

#include <string>
#include <string_view>

namespace quorla {

std::string debug_quoted(std::string_view text);

}  // namespace quorla

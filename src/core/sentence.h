#pragma once
// A reason set inside a longer message ("…: <reason>. Your transcript…") as the sentence it is:
// with its own closing mark, never a second one.

#include <string>

namespace quorla {

inline std::string as_sentence(std::string text) {
    if (!text.empty() && !text.ends_with('.') && !text.ends_with('!') && !text.ends_with('?') && !text.ends_with("…"))
        text += '.';
    return text;
}

}  // namespace quorla

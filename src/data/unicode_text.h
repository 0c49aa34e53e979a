#pragma once
// Unicode-aware white space handling for user text (search queries, pasted summaries). UTF-8
// in, views into the same text out; invalid bytes count as ordinary (non-space) characters.

#include <string_view>
#include <vector>

namespace quorla::data {

// Unicode White_Space, the set a trim removes and a word split cuts at.
bool is_white_space(char32_t code_point);

// The words of `text`: maximal runs without white space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// Whether `text` is empty or only white space.
bool is_blank(std::string_view text);

}  // namespace quorla::data

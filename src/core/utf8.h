#pragma once
// UTF-8 decoding and Unicode white space for user and transcript text.
//
// Two readings of the bytes live side by side because their callers rely on each:
// - `decode` is strict: overlong forms, surrogates and values past U+10FFFF are not UTF-8.
//   `validate` and `trim` read this way; `trim` keeps bytes that do not decode as text.
// - `next_code_point` never fails, so store rules accept any input: a byte that does not
//   start a sequence reads as U+FFFD and covers only itself. It does not check overlong
//   three- and four-byte forms, surrogates or the upper limit, so "\xE0\x80\xA0" reads as a
//   space. `next_code_point_loose` also decodes the two-byte forms led by 0xC0 and 0xC1, so
//   "\xC0\xA0" reads as a space as well.
// Changing which reading a caller uses changes what it treats as blank or trims.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorla::utf8 {

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes taken from the text
};

// The code point that starts at byte `at` (< text.size()), or nothing when the bytes there are
// not valid UTF-8.
std::optional<CodePoint> decode(std::string_view text, std::size_t at);

// Succeeds when `text` is valid UTF-8; otherwise says where it stops being so.
Status validate(std::string_view text);

// `bytes` as text: each maximal subpart of an ill-formed sequence (Unicode's rule, as ICU, the
// JSON writer and a browser's decoder read it) becomes one U+FFFD, so a cut-off character is
// one U+FFFD and each byte that can start nothing is one.
std::string lossy(std::string_view bytes);

// Reads the code point at `i` (< text.size()) and moves `i` past it; never fails.
char32_t next_code_point(std::string_view text, std::size_t& i);

// As `next_code_point`, but also decodes two-byte sequences led by 0xC0 or 0xC1.
char32_t next_code_point_loose(std::string_view text, std::size_t& i);

// Unicode White_Space.
bool is_white_space(char32_t c);

// A control character (general category Cc): U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);

// Unicode Bidi_Control: the marks, embeddings, overrides and isolates that reorder how the
// text around them is shown (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
bool is_bidi_control(char32_t c);

// `text` without the code points for which `drop` holds, read with `next_code_point_loose`;
// everything else, bytes that are not UTF-8 included, stays as it is.
std::string without(std::string_view text, bool (*drop)(char32_t));

// `text` without white space at either end, read with `decode`: bytes that are not valid
// UTF-8 count as text.
std::string_view trim(std::string_view text);

// `text` without white space at either end, read with `next_code_point`.
std::string_view trim_lenient(std::string_view text);

// The words of `text`, read with `next_code_point_loose`: maximal runs without white space,
// in order, as views into `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

// Whether `text` is empty or only white space, read with `next_code_point_loose`.
bool is_blank(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence: it never cuts a character in two (a file name must stay valid text).
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace quorla::utf8

#pragma once
// The invisible format characters of Unicode, for names that must read as what they are.

namespace quorla::utf8 {

// A format character (general category Cf): invisible characters that steer how the text
// around them is shown or joined, such as the zero-width space and joiners, the soft hyphen,
// the byte order mark, the bidirectional controls of the class and the tag characters.
bool is_format(char32_t c);

}  // namespace quorla::utf8

#pragma once
// What every text export does to the text it carries. An export is a file the user opens in
// other programs: a terminal that shows it runs the escape sequences in it and rings its bells.

#include <string>
#include <string_view>

namespace quorla::exports {

// `text` with bytes that are not UTF-8 read as U+FFFD (utf8::lossy) and every control
// character (C0, DEL, C1) removed except tab, line feed and carriage return.
std::string export_text(std::string_view text);

}  // namespace quorla::exports

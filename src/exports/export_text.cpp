/*
 * Decodes the text before filtering it, because control characters are judged as whole code
 * points, not single bytes.
 */
#include "exports/export_text.h"

#include "core/utf8.h"

namespace quorla::exports {

namespace {

bool is_unwanted_control(char32_t c) { return utf8::is_control(c) && c != '\t' && c != '\n' && c != '\r'; }

}  // namespace

std::string export_text(std::string_view text) { return utf8::without(utf8::lossy(text), is_unwanted_control); }

}  // namespace quorla::exports

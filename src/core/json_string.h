#pragma once
// A text written as a JSON string by hand, for writers that must know the bytes they produce
// (a request cut to a size, a TOML file edited in place) rather than hand a value to the JSON
// library.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorla {

// What a TOML basic string must escape beyond a JSON string's own: DEL (U+007F).
enum class DeleteCharacter { AsIs, Escaped };

// Appends `text` in quotation marks, with the quotation mark, the reverse solidus and the
// controls below U+0020 escaped (\b \t \n \f \r, else \u00xx), every other byte as it is. The
// text is taken byte for byte: a caller that needs valid UTF-8 makes it so first.
void append_json_string(std::string& out, std::string_view text, DeleteCharacter del = DeleteCharacter::AsIs);

// `text` written as append_json_string writes it.
std::string json_string(std::string_view text, DeleteCharacter del = DeleteCharacter::AsIs);

// The number of bytes append_json_string appends for `text`, quotation marks included.
std::uint64_t json_string_size(std::string_view text, DeleteCharacter del = DeleteCharacter::AsIs);

}  // namespace quorla

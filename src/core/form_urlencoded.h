#pragma once
// The application/x-www-form-urlencoded serializer of the URL Standard: ASCII letters, digits
// and "*-._" stay, a space becomes "+", every other byte of the UTF-8 text becomes "%" and two
// upper-case hex digits; each pair is written "name=value" and the pairs are joined by "&".

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorla {

using FormPair = std::pair<std::string_view, std::string_view>;

std::string form_urlencoded(std::span<const FormPair> pairs);

}  // namespace quorla

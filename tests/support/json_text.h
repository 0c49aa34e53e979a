#pragma once
// A record as a command's arguments bring it: read from the request's text, where a key given
// twice is refused before the record's own reader sees it.

#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace quorla::testing {

template <class T>
Result<T> read_json_text(std::string_view text, Result<T> (*read)(const Json&)) {
    TRY_ASSIGN(Json value, parse_json(text, JsonReadOptions{.refuse_duplicate_keys = true}));
    return read(value);
}

}  // namespace quorla::testing

#pragma once
// JSON values and the compact text form the core writes: keys in insertion order, no
// whitespace, only the quotation mark, the reverse solidus and characters below U+0020
// escaped (\b \t \n \f \r, else \u00xx in lower case). Readers never throw. Typed reads of
// an object's fields are in core/json_fields.h.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

// An optional field is written as its value, or as null when it is empty.
template <class T>
struct nlohmann::adl_serializer<std::optional<T>> {
    template <class BasicJson>
    static void to_json(BasicJson& out, const std::optional<T>& value) {
        if (value) out = *value;
        else out = nullptr;
    }
};

namespace quorla {

using Json = nlohmann::ordered_json;

// Writes `value` in the compact form. Invalid UTF-8 inside strings becomes U+FFFD.
std::string to_compact_json(const Json& value);

struct JsonReadOptions {
    // Refuse an object that names one key twice instead of keeping the last value.
    bool refuse_duplicate_keys = false;
};

// Arrays and objects may nest this deep and no deeper. The limit keeps a hostile document from
// exhausting the stack, in the parser and in everything that later walks the value.
inline constexpr int kJsonMaxDepth = 128;

// Parses `text`. Syntax errors, invalid UTF-8, numbers out of range (1e400), nesting deeper than
// kJsonMaxDepth and, when asked, duplicate keys become the error text.
Result<Json> parse_json(std::string_view text, JsonReadOptions options = {});

}  // namespace quorla

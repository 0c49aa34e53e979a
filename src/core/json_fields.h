#pragma once
// Typed field reads for JSON readers that ignore unknown keys. Every read states what `null`
// means for its field (NullIs), so the call shows it: a stored record refuses null like any
// other value of the wrong type, while a request from the page sends null for "not given". A
// missing key takes the fallback when one is given and is otherwise a missing-field error. A
// value that is not an object has no fields: reading one is the same error as expect_object's.
// Every other error names the key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json.h"

namespace quorla::json_fields {

// What a field that holds `null` reads as.
enum class NullIs {
    WrongType,  // refused, naming the type expected and "null" as the type found
    Missing,    // the same as a missing key: the fallback, or the missing-field error
};

Status expect_object(const Json& value);

Result<std::string> string_field(const Json& object, std::string_view key, NullIs null_is,
                                 std::optional<std::string> fallback = std::nullopt);
// Text that may be absent: a missing key and null both read as no text.
Result<std::optional<std::string>> string_or_null_field(const Json& object, std::string_view key);
Result<bool> bool_field(const Json& object, std::string_view key, NullIs null_is,
                        std::optional<bool> fallback = std::nullopt);
Result<std::int64_t> int_field(const Json& object, std::string_view key, NullIs null_is,
                               std::optional<std::int64_t> fallback = std::nullopt);
// A non-negative integer no larger than `max`.
Result<std::uint64_t> unsigned_field(const Json& object, std::string_view key, NullIs null_is, std::uint64_t max,
                                     std::optional<std::uint64_t> fallback = std::nullopt);

// The name text of `key`, which must be one of `names` exactly; the error lists them all.
Result<std::size_t> variant_index(const Json& object, std::string_view key, NullIs null_is,
                                  const std::string_view* names, std::size_t count,
                                  std::optional<std::size_t> fallback);

template <class E, std::size_t N>
using VariantNames = std::array<std::pair<std::string_view, E>, N>;

template <class E, std::size_t N>
Result<E> enum_field(const Json& object, std::string_view key, NullIs null_is, const VariantNames<E, N>& variants,
                     std::optional<std::type_identity_t<E>> fallback = std::nullopt) {
    std::array<std::string_view, N> names;
    std::optional<std::size_t> fallback_index;
    for (std::size_t i = 0; i < N; ++i) {
        names[i] = variants[i].first;
        if (fallback && variants[i].second == *fallback) fallback_index = i;
    }
    TRY_ASSIGN(auto index, variant_index(object, key, null_is, names.data(), N, fallback_index));
    return variants[index].second;
}

}  // namespace quorla::json_fields

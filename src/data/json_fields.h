#pragma once
// Typed field reads for the store's JSON readers. Unknown keys are never looked at. A missing
// key takes the fallback when one is given and is otherwise a missing-field error; `null` is a
// value of the wrong type except for optional text. Every error names the key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json.h"

namespace quorla::data::json_fields {

Status expect_object(const Json& value);

Result<std::string> string_field(const Json& object, std::string_view key,
                                 std::optional<std::string> fallback = std::nullopt);
// Missing or null reads as absent.
Result<std::optional<std::string>> optional_string_field(const Json& object, std::string_view key);
Result<bool> bool_field(const Json& object, std::string_view key, std::optional<bool> fallback = std::nullopt);
Result<std::int64_t> int_field(const Json& object, std::string_view key,
                               std::optional<std::int64_t> fallback = std::nullopt);
// A non-negative integer no larger than `max`.
Result<std::uint64_t> unsigned_field(const Json& object, std::string_view key, std::uint64_t max,
                                     std::optional<std::uint64_t> fallback = std::nullopt);

// The name text of `key`, which must be one of `names` exactly; the error lists them all.
Result<std::size_t> variant_index(const Json& object, std::string_view key, const std::string_view* names,
                                  std::size_t count, std::optional<std::size_t> fallback);

template <class E, std::size_t N>
using VariantNames = std::array<std::pair<std::string_view, E>, N>;

template <class E, std::size_t N>
Result<E> enum_field(const Json& object, std::string_view key, const VariantNames<E, N>& variants,
                     std::optional<std::type_identity_t<E>> fallback = std::nullopt) {
    std::array<std::string_view, N> names;
    std::optional<std::size_t> fallback_index;
    for (std::size_t i = 0; i < N; ++i) {
        names[i] = variants[i].first;
        if (fallback && variants[i].second == *fallback) fallback_index = i;
    }
    TRY_ASSIGN(auto index, variant_index(object, key, names.data(), N, fallback_index));
    return variants[index].second;
}

}  // namespace quorla::data::json_fields

/*
 * Reads one typed field at a time from a JSON object and turns every mismatch into error text.
 * Each reader first asks `lookup` for the value, and a null pointer from it means the field counts
 * as absent, which leads to the fallback or the missing-field error. Only then does the reader
 * check the type and range and convert. Nothing is kept between calls.
 */
#include "core/json_fields.h"

#include <limits>

#include <fmt/core.h>

namespace quorla::json_fields {

namespace {

// JSON type names do not tell integers from fractions: 1.5 given to int_field reports "expected an
// integer, found number".
std::string type_error(std::string_view key, std::string_view expected, const Json& found) {
    return fmt::format("invalid type for \"{}\": expected {}, found {}", key, expected, found.type_name());
}

// The value of `key`, or nullptr when the key is missing or holds a null that reads as missing.
Result<const Json*> lookup(const Json& object, std::string_view key, NullIs null_is) {
    // A non-object is refused before the search, so it gives an error and never looks like a
    // missing key.
    TRY(expect_object(object));
    auto it = object.find(key);
    // A null under NullIs::WrongType is passed on as an ordinary value, so the caller's own type
    // check refuses it. The pointer returned otherwise points into `object` and is good only while
    // that object lives unchanged.
    if (it == object.end() || (null_is == NullIs::Missing && it->is_null())) return nullptr;
    return &*it;
}

// What an absent field reads as: the fallback, or the missing-field error.
template <class T>
Result<T> absent(std::string_view key, std::optional<T> fallback) {
    if (fallback) return std::move(*fallback);
    return fail(fmt::format("missing field \"{}\"", key));
}

}  // namespace

Status expect_object(const Json& value) {
    if (!value.is_object()) return fail(fmt::format("invalid type: expected an object, found {}", value.type_name()));
    return {};
}

Result<std::string> string_field(const Json& object, std::string_view key, NullIs null_is,
                                 std::optional<std::string> fallback) {
    TRY_ASSIGN(const Json* value, lookup(object, key, null_is));
    if (!value) return absent(key, std::move(fallback));
    if (!value->is_string()) return fail(type_error(key, "a string", *value));
    return value->get<std::string>();
}

Result<std::optional<std::string>> string_or_null_field(const Json& object, std::string_view key) {
    TRY_ASSIGN(const Json* value, lookup(object, key, NullIs::Missing));
    // This is a success holding an empty optional, so callers can tell "no text" from an error.
    if (!value) return std::optional<std::string>{};
    if (!value->is_string()) return fail(type_error(key, "a string or null", *value));
    return std::optional<std::string>(value->get<std::string>());
}

Result<bool> bool_field(const Json& object, std::string_view key, NullIs null_is, std::optional<bool> fallback) {
    TRY_ASSIGN(const Json* value, lookup(object, key, null_is));
    if (!value) return absent(key, fallback);
    if (!value->is_boolean()) return fail(type_error(key, "a boolean", *value));
    return value->get<bool>();
}

Result<std::int64_t> int_field(const Json& object, std::string_view key, NullIs null_is,
                               std::optional<std::int64_t> fallback) {
    TRY_ASSIGN(const Json* value, lookup(object, key, null_is));
    if (!value) return absent(key, fallback);
    // Unsigned values are handled first because is_number_integer() is true for them too, and
    // converting a large one straight to signed would wrap. 9223372036854775807 passes, while
    // 9223372036854775808 is out of range.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(fmt::format("invalid value for \"{}\": {} is out of range", key, number));
        return static_cast<std::int64_t>(number);
    }
    if (!value->is_number_integer()) return fail(type_error(key, "an integer", *value));
    return value->get<std::int64_t>();
}

Result<std::uint64_t> unsigned_field(const Json& object, std::string_view key, NullIs null_is, std::uint64_t max,
                                     std::optional<std::uint64_t> fallback) {
    TRY_ASSIGN(const Json* value, lookup(object, key, null_is));
    if (!value) return absent(key, fallback);
    // Accepts signed and unsigned storage alike but refuses floating-point values, even whole ones
    // such as 3.0.
    if (!value->is_number_integer()) return fail(type_error(key, "a non-negative integer", *value));
    // Values built in memory are signed even when positive; parsed ones are unsigned.
    if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0)
        return fail(fmt::format("invalid value for \"{}\": {} is negative", key, value->get<std::int64_t>()));
    // Negatives are gone by now, so the conversion keeps the value. The bound is inclusive: with a
    // `max` of 10, 10 passes and 11 fails.
    const auto number = value->get<std::uint64_t>();
    if (number > max)
        return fail(fmt::format("invalid value for \"{}\": {} is not between 0 and {}", key, number, max));
    return number;
}

Result<std::size_t> variant_index(const Json& object, std::string_view key, NullIs null_is,
                                  const std::string_view* names, std::size_t count,
                                  std::optional<std::size_t> fallback) {
    TRY_ASSIGN(const Json* value, lookup(object, key, null_is));
    if (!value) return absent(key, fallback);
    if (!value->is_string()) return fail(type_error(key, "a string", *value));
    const auto& text = value->get_ref<const std::string&>();
    std::string accepted;
    // The match is exact, case included, and the index returned is the position in `names`, which
    // enum_field uses to pick the enum value. The list of accepted names grows along the way and
    // is complete only when nothing matched, which is the only time it is used.
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == text) return i;
        accepted += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", names[i]);
    }
    return fail(fmt::format("unknown variant \"{}\" for \"{}\", expected one of {}", text, key, accepted));
}

}  // namespace quorla::json_fields

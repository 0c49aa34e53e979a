/*
 * Reads typed values out of a JSON object by key and turns a mismatch into an error message. Each
 * reader looks its key up once, settles the missing case first and then checks the JSON type
 * before converting, so a conversion does not meet a value of the wrong kind. expect_object is the
 * check to run before them, since they take their argument to be an object. No state is kept
 * between calls.
 */
#include "data/json_fields.h"

#include <limits>

#include <fmt/core.h>

namespace quorla::data::json_fields {

namespace {

std::string type_error(std::string_view key, std::string_view expected, const Json& found) {
    return fmt::format("invalid type for \"{}\": expected {}, found {}", key, expected, found.type_name());
}

std::string missing(std::string_view key) { return fmt::format("missing field \"{}\"", key); }

// The value of `key`, or null when the key is missing.
const Json* lookup(const Json& object, std::string_view key) {
    auto it = object.find(key);
    // The pointer refers into `object`, so it is good only while that object lives unchanged.
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

Status expect_object(const Json& value) {
    if (!value.is_object()) return fail(fmt::format("invalid type: expected an object, found {}", value.type_name()));
    return {};
}

Result<std::string> string_field(const Json& object, std::string_view key, std::optional<std::string> fallback) {
    const Json* value = lookup(object, key);
    if (!value) {
        if (fallback) return std::move(*fallback);
        return fail(missing(key));
    }
    // A null ends here even when a fallback was given: the fallback stands in for a missing key,
    // not for a null one.
    if (!value->is_string()) return fail(type_error(key, "a string", *value));
    return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_field(const Json& object, std::string_view key) {
    const Json* value = lookup(object, key);
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return fail(type_error(key, "a string or null", *value));
    return std::optional<std::string>(value->get<std::string>());
}

Result<bool> bool_field(const Json& object, std::string_view key, std::optional<bool> fallback) {
    const Json* value = lookup(object, key);
    if (!value) {
        if (fallback) return *fallback;
        return fail(missing(key));
    }
    if (!value->is_boolean()) return fail(type_error(key, "a boolean", *value));
    return value->get<bool>();
}

Result<std::int64_t> int_field(const Json& object, std::string_view key, std::optional<std::int64_t> fallback) {
    const Json* value = lookup(object, key);
    if (!value) {
        if (fallback) return *fallback;
        return fail(missing(key));
    }
    // An unsigned value can exceed the signed range: 9223372036854775807 passes, while
    // 9223372036854775808 is refused instead of wrapping to a negative number.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(fmt::format("invalid value for \"{}\": {} is out of range", key, number));
        return static_cast<std::int64_t>(number);
    }
    // What remains is either a signed integer, which fits as it is, or another type. A number
    // written as 1.0 is a float and is refused.
    if (!value->is_number_integer()) return fail(type_error(key, "an integer", *value));
    return value->get<std::int64_t>();
}

Result<std::uint64_t> unsigned_field(const Json& object, std::string_view key, std::uint64_t max,
                                     std::optional<std::uint64_t> fallback) {
    const Json* value = lookup(object, key);
    if (!value) {
        // The fallback is returned without a check against `max`, so the caller must pass one that
        // fits.
        if (fallback) return *fallback;
        return fail(missing(key));
    }
    if (!value->is_number_integer()) return fail(type_error(key, "a non-negative integer", *value));
    // Values built in memory are signed even when positive; parsed ones are unsigned.
    if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0)
        return fail(fmt::format("invalid value for \"{}\": {} is negative", key, value->get<std::int64_t>()));
    // The sign had to be tested before this conversion, because -1 read as unsigned would become
    // 18446744073709551615.
    const auto number = value->get<std::uint64_t>();
    if (number > max)
        return fail(fmt::format("invalid value for \"{}\": {} is not between 0 and {}", key, number, max));
    return number;
}

// Works on plain names and an index, which keeps the enum type out of this function; enum_field
// builds `names` from its table and maps the returned index back to the enum value. Names match
// exactly, case included, and the first match wins.
Result<std::size_t> variant_index(const Json& object, std::string_view key, const std::string_view* names,
                                  std::size_t count, std::optional<std::size_t> fallback) {
    const Json* value = lookup(object, key);
    if (!value) {
        if (fallback) return *fallback;
        return fail(missing(key));
    }
    if (!value->is_string()) return fail(type_error(key, "a string", *value));
    const auto& text = value->get_ref<const std::string&>();
    std::string accepted;
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == text) return i;
        // Collected during the search and used only when no name matches; for the names a and b it
        // reads "a", "b".
        accepted += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", names[i]);
    }
    return fail(fmt::format("unknown variant \"{}\" for \"{}\", expected one of {}", text, key, accepted));
}

}  // namespace quorla::data::json_fields

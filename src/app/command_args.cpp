/*
 * Turns the JSON arguments of a command into a CommandArgs whose values match the declared specs,
 * or into the reason they do not. decode_args walks the specs in order and check_value tests each
 * value found, with unexpected and expected_text wording the two halves of a wrong-type reason.
 * argument_error then adds the key and the command name. The accessors at the end read the object
 * that decoding stored, and throw std::logic_error when a body asks for something the stored value
 * is not.
 */
#include "app/command_args.h"

#include "core/debug_text.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/core.h>

namespace quorla::app {

namespace {

// Keeps a whole float distinguishable from an integer in the reason: a double that formats as "3"
// becomes "3.0". Text with a point or an exponent, such as "1e+30", is left alone, and so are
// infinity and NaN, where ".0" would make no sense.
std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// What the decoder found, as the wrong-type reasons name it.
std::string unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        // The JSON library stores signed and unsigned integers as separate kinds. Each is read
        // through its own type, because a value above the int64 maximum would print as a negative
        // number if read as signed.
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::binary: return "byte array";
        // Objects arrive here.
        default: return "map";
    }
}

// For the number 5 where a text is declared this gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

std::string expected_text(const ArgSpec& spec) {
    switch (spec.type) {
        case ArgType::Text: return "a string";
        case ArgType::Integer: return "i64";
        case ArgType::UInt32: return "u32";
        case ArgType::Boolean: return "a boolean";
        case ArgType::TextArray: return "a sequence";
        case ArgType::TextPair: return "a tuple of size 2";
        case ArgType::Record: return "struct " + std::string(spec.record);
        case ArgType::AssistantClient:
        case ArgType::OutcomeChannel: return "string or map";
    }
    return "a value";
}

// The comparison is exact, so "Claude" is refused where "claude" is accepted. client_arg in the
// assistant commands relies on only the two listed words getting through.
Status check_variant(const Json& value, std::string_view first, std::string_view second) {
    if (!value.is_string()) return fail(invalid_type(value, "string or map"));
    const auto& text = value.get_ref<const std::string&>();
    if (text != first && text != second)
        return fail(fmt::format("unknown variant `{}`, expected `{}` or `{}`", text, first, second));
    return {};
}

// Checks one present, non-null value against its declared type; the error is the reason.
Status check_value(const ArgSpec& spec, const Json& value) {
    switch (spec.type) {
        case ArgType::Text:
            if (!value.is_string()) return fail(invalid_type(value, "a string"));
            return {};
        case ArgType::Boolean:
            if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
            return {};
        case ArgType::Integer:
            // This must come before the type test, because is_number_integer is also true for
            // unsigned values. Without it 9223372036854775808 would pass and turn negative in
            // CommandArgs::integer.
            if (value.is_number_unsigned() &&
                value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail(fmt::format("invalid value: integer `{}`, expected i64", value.get<std::uint64_t>()));
            // A float is refused even when it is whole: 5.0 is stored as a float, not as an
            // integer.
            if (!value.is_number_integer()) return fail(invalid_type(value, "i64"));
            return {};
        case ArgType::UInt32:
            if (!value.is_number_integer()) return fail(invalid_type(value, "u32"));
            // The range is tested in the type the number is stored in, so that a huge unsigned
            // value cannot wrap into range. 4294967295 passes and 4294967296 fails; -1 is stored
            // signed and fails the lower bound.
            if (value.is_number_unsigned() ? value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
                                           : value.get<std::int64_t>() < 0 ||
                                                 value.get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max())
                return fail(fmt::format("invalid value: {}, expected u32", unexpected(value)));
            return {};
        case ArgType::TextArray:
            if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
            // An empty array passes. The first element that is not a text ends the check, and the
            // reason describes that element, not the array.
            for (const auto& item : value)
                if (!item.is_string()) return fail(invalid_type(item, "a string"));
            return {};
        case ArgType::TextPair:
            if (!value.is_array()) return fail(invalid_type(value, "a tuple of size 2"));
            // Elements are checked before the length, so ["a", 5, "c"] is refused for the integer
            // 5 and not for having three elements. The bound of 2 leaves surplus elements to the
            // length check below.
            for (std::size_t i = 0; i < value.size() && i < 2; ++i)
                if (!value[i].is_string()) return fail(invalid_type(value[i], "a string"));
            if (value.size() < 2)
                return fail(fmt::format("invalid length {}, expected a tuple of size 2", value.size()));
            if (value.size() > 2)
                return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
            return {};
        case ArgType::Record:
            // Only the outer shape is checked here. The fields are judged later by the reader
            // given to read_record.
            if (!value.is_object()) return fail(invalid_type(value, expected_text(spec)));
            return {};
        case ArgType::AssistantClient: return check_variant(value, "chatgpt", "claude");
        case ArgType::OutcomeChannel: return check_variant(value, "email", "calendar");
    }
    return {};
}

}  // namespace

std::string CommandArgs::argument_error(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason);
}

Result<CommandArgs> decode_args(std::string_view command, std::span<const ArgSpec> specs, const Json& args,
                                bool bytes_payload) {
    // Carries just the command name, so that argument_error can word a failure before there are
    // decoded values.
    CommandArgs shape(command, Json::object());
    Json values = Json::object();
    for (const ArgSpec& spec : specs) {
        // Tested inside the loop, so a command that declares no arguments accepts a bytes payload,
        // while any other fails on its first declared key, even an optional one.
        if (bytes_payload)
            return fail(shape.argument_error(
                spec.key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                      command, spec.key)));
        const Json* value = nullptr;
        // Arguments that are not an object count as having no keys: optional ones become null and
        // the first required one is reported missing.
        if (args.is_object()) {
            if (auto it = args.find(std::string(spec.key)); it != args.end()) value = &*it;
        }
        const bool optional = spec.presence == Presence::Optional;
        // A null for a required key is not treated as missing. It goes on to check_value and fails
        // there as a wrong type, for example "invalid type: null, expected a string".
        if (!value || (value->is_null() && optional)) {
            if (!optional)
                return fail(shape.argument_error(spec.key,
                                                 fmt::format("command {} missing required key {}", command, spec.key)));
            // Stored as null instead of being left out, so that at() can tell an absent optional
            // argument from a key the command never declared.
            values[std::string(spec.key)] = nullptr;
            continue;
        }
        if (auto checked = check_value(spec, *value); !checked)
            return fail(shape.argument_error(spec.key, checked.error()));
        // Only declared keys are copied, so extra keys in the request are dropped without an
        // error.
        values[std::string(spec.key)] = *value;
    }
    return CommandArgs(command, std::move(values));
}

const Json& CommandArgs::at(std::string_view key) const {
    auto it = m_values.find(std::string(key));
    if (it == m_values.end()) throw std::logic_error(fmt::format("command {} declares no argument {}", m_command, key));
    return *it;
}

// The reference points into m_values and is valid only while this object lives. An optional
// argument that was left out is null and throws here; use optional_text for those.
const std::string& CommandArgs::text(std::string_view key) const {
    const Json& value = at(key);
    if (!value.is_string()) throw std::logic_error(fmt::format("argument {} is not a text", key));
    return value.get_ref<const std::string&>();
}

// Only null gives nullopt; an empty text is returned as an empty text.
std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    if (at(key).is_null()) return std::nullopt;
    return text(key);
}

// The conversion cannot overflow for a decoded argument, because check_value has refused anything
// above the int64 maximum.
std::int64_t CommandArgs::integer(std::string_view key) const {
    const Json& value = at(key);
    if (!value.is_number_integer()) throw std::logic_error(fmt::format("argument {} is not an integer", key));
    return value.get<std::int64_t>();
}

// The cast keeps the value only for a key declared UInt32, which check_value has limited to 0 to
// 4294967295. An Integer key holding -1 would come back as 4294967295.
std::uint32_t CommandArgs::uint32(std::string_view key) const { return static_cast<std::uint32_t>(integer(key)); }

std::optional<std::uint32_t> CommandArgs::optional_uint32(std::string_view key) const {
    if (at(key).is_null()) return std::nullopt;
    return uint32(key);
}

bool CommandArgs::boolean(std::string_view key) const {
    const Json& value = at(key);
    if (!value.is_boolean()) throw std::logic_error(fmt::format("argument {} is not a boolean", key));
    return value.get<bool>();
}

// Returns a copy. The elements are not tested again, since decoding a TextArray has already
// refused any that are not texts.
std::vector<std::string> CommandArgs::text_array(std::string_view key) const {
    const Json& value = at(key);
    if (!value.is_array()) throw std::logic_error(fmt::format("argument {} is not an array", key));
    return value.get<std::vector<std::string>>();
}

std::optional<std::pair<std::string, std::string>> CommandArgs::optional_text_pair(std::string_view key) const {
    const Json& value = at(key);
    if (value.is_null()) return std::nullopt;
    // The size is tested before the two elements are indexed below.
    if (!value.is_array() || value.size() != 2) throw std::logic_error(fmt::format("argument {} is not a pair", key));
    return std::pair{value[0].get<std::string>(), value[1].get<std::string>()};
}

const Json& CommandArgs::record(std::string_view key) const {
    const Json& value = at(key);
    if (!value.is_object()) throw std::logic_error(fmt::format("argument {} is not a record", key));
    return value;
}

}  // namespace quorla::app

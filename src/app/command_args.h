#pragma once
// Arguments of interface commands: what each command declares (camelCase key, type,
// optional), their decoding with the exact failure texts the interface shows, and typed access
// for command bodies once decoding succeeded.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorla::app {

enum class ArgType {
    Text,
    Integer,  // signed 64-bit, no fraction
    UInt32,   // unsigned 32-bit
    Boolean,
    TextArray,        // array of texts
    TextPair,         // array of exactly two texts
    Record,           // an object; its keys and checks belong to the record's owner
    AssistantClient,  // "chatgpt" or "claude"
    OutcomeChannel,   // "email" or "calendar"
};

// Whether a call must give an argument. An optional one may be left out or sent as null.
enum class Presence {
    Required,
    Optional,
};

struct ArgSpec {
    std::string_view key;
    ArgType type = ArgType::Text;
    Presence presence = Presence::Required;
    // For ArgType::Record: the record's name, used in the wrong-type reason.
    std::string_view record = {};
};

// Decoded arguments of one request. Every declared key is present in `values`, absent optional
// ones as null. The accessors assume the key was declared with a matching type; asking for
// anything else is a programming error (std::logic_error, reported by the task boundary).
class CommandArgs {
public:
    CommandArgs() = default;
    CommandArgs(std::string_view command, Json values) : m_command(command), m_values(std::move(values)) {}

    std::string_view command() const { return m_command; }
    const Json& values() const { return m_values; }

    const std::string& text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::uint32_t uint32(std::string_view key) const;
    std::optional<std::uint32_t> optional_uint32(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::vector<std::string> text_array(std::string_view key) const;
    std::optional<std::pair<std::string, std::string>> optional_text_pair(std::string_view key) const;
    // The record's object, for the record owner's reader.
    const Json& record(std::string_view key) const;

    // Reads a record with its owner's reader; a reader failure becomes the argument error of
    // that key, as the interface expects: "invalid args `item` for command ...: <reason>".
    template <class Reader>
    auto read_record(std::string_view key, Reader&& reader) const -> decltype(reader(std::declval<const Json&>())) {
        auto value = reader(record(key));
        if (!value) return fail(argument_error(key, value.error()));
        return value;
    }

    // "invalid args `<key>` for command `<command>`: <reason>"
    std::string argument_error(std::string_view key, std::string_view reason) const;

private:
    const Json& at(std::string_view key) const;

    std::string m_command;
    Json m_values = Json::object();
};

// Decodes `args` for `command` against its declared parameters, in order; the first failure
// is the answer. `bytes_payload` marks a request that carried raw bytes instead of JSON.
Result<CommandArgs> decode_args(std::string_view command, std::span<const ArgSpec> specs, const Json& args,
                                bool bytes_payload);

}  // namespace quorla::app

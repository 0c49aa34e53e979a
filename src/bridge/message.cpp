#include "bridge/message.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quorla::bridge {

namespace {

// Walks the parsed text once more and tells whether the number at one path of object keys was
// written as an integer (an optional minus and digits only). Only asked when that member came
// out as a floating-point number, so it costs nothing on ordinary requests.
class IntegerWrittenAt {
public:
    explicit IntegerWrittenAt(std::vector<std::string> path) : m_path(std::move(path)) {}
    bool found() const { return m_found; }

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    bool number_float(Json::number_float_t, const std::string& text) {
        if (at_path() && text.find_first_of(".eE") == std::string::npos) m_found = true;
        return value();
    }
    bool string(std::string&) { return value(); }
    bool binary(Json::binary_t&) { return value(); }
    bool start_object(std::size_t) {
        m_stack.push_back({true, {}});
        return true;
    }
    bool key(std::string& key) {
        m_stack.back().key = key;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        m_stack.push_back({false, {}});
        return true;
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Level {
        bool object;
        std::string key;
    };

    bool at_path() const {
        if (m_stack.size() != m_path.size()) return false;
        for (std::size_t i = 0; i < m_path.size(); ++i)
            if (!m_stack[i].object || m_stack[i].key != m_path[i]) return false;
        return true;
    }
    bool value() { return true; }
    bool close() {
        m_stack.pop_back();
        return true;
    }

    std::vector<std::string> m_path;
    std::vector<Level> m_stack;
    bool m_found = false;
};

// Collects, in document order, the written text of every floating-point number inside the
// value of the top-level member "id".
class IdNumbers {
public:
    const std::vector<std::string>& texts() const { return m_texts; }

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string& text) {
        if (in_id()) m_texts.push_back(text);
        return true;
    }
    bool string(std::string&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        m_stack.push_back({true, {}});
        return true;
    }
    bool key(std::string& key) {
        m_stack.back().key = key;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        m_stack.push_back({false, {}});
        return true;
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Level {
        bool object;
        std::string key;
    };

    bool in_id() const { return !m_stack.empty() && m_stack.front().object && m_stack.front().key == "id"; }
    bool close() {
        m_stack.pop_back();
        return true;
    }

    std::vector<Level> m_stack;
    std::vector<std::string> m_texts;
};

// `value` in the compact form, its floating-point numbers taken from `texts` in order.
void render_as_written(const Json& value, const std::vector<std::string>& texts, std::size_t& next,
                       std::string& out) {
    if (value.is_number_float() && next < texts.size()) {
        out += texts[next++];
    } else if (value.is_array()) {
        out.push_back('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out.push_back(',');
            render_as_written(value[i], texts, next, out);
        }
        out.push_back(']');
    } else if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out.push_back(',');
            first = false;
            out += to_compact_json(Json(key));
            out.push_back(':');
            render_as_written(member, texts, next, out);
        }
        out.push_back('}');
    } else {
        out += to_compact_json(value);
    }
}

}  // namespace

std::optional<std::string> written_id(std::string_view line, const Json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end() || id->is_string() || id->is_null() || id->is_boolean()) return std::nullopt;
    IdNumbers numbers;
    Json::sax_parse(line, &numbers);
    if (numbers.texts().empty()) return std::nullopt;
    std::string text;
    std::size_t next = 0;
    render_as_written(*id, numbers.texts(), next, text);
    return text;
}

std::string reply_text(const Json& reply, const std::optional<std::string>& id_text) {
    if (!id_text || !reply.is_object() || !reply.contains("id")) return to_compact_json(reply);
    std::string text = "{";
    bool first = true;
    for (const auto& [key, member] : reply.items()) {
        if (!first) text.push_back(',');
        first = false;
        text += to_compact_json(Json(key)) + ":" + (key == "id" ? *id_text : to_compact_json(member));
    }
    return text + "}";
}

Result<Json> read_message(std::string_view line) {
    auto message = parse_json(line, {.refuse_duplicate_keys = true});
    if (!message) return message;
    if (!message->is_object()) return message;
    auto params = message->find("params");
    if (params == message->end() || !params->is_object()) return message;
    auto arguments = params->find("arguments");
    if (arguments == params->end() || !arguments->is_object()) return message;
    auto offset = arguments->find("offset");
    if (offset == arguments->end() || !offset->is_number_float()) return message;

    IntegerWrittenAt integer({"params", "arguments", "offset"});
    Json::sax_parse(line, &integer);
    if (integer.found()) {
        if (offset->get<double>() < 0)
            *offset = std::numeric_limits<std::int64_t>::min();
        else
            *offset = std::numeric_limits<std::uint64_t>::max();
    }
    return message;
}

}  // namespace quorla::bridge

#include "bridge/message.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quorla::bridge {

namespace {

// Walks the parsed text once more and collects, in document order, the written text of every
// floating-point number under one path of object keys: at that path exactly, or anywhere inside
// the value there. Only asked when such a member came out as a floating-point number, so it
// costs nothing on ordinary requests.
class FloatTextsAt {
public:
    FloatTextsAt(std::vector<std::string> path, bool inside) : m_path(std::move(path)), m_inside(inside) {}
    const std::vector<std::string>& texts() const { return m_texts; }

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string& text) {
        if (at_path()) m_texts.push_back(text);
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

    bool at_path() const {
        if (m_inside ? m_stack.size() < m_path.size() : m_stack.size() != m_path.size()) return false;
        for (std::size_t i = 0; i < m_path.size(); ++i)
            if (!m_stack[i].object || m_stack[i].key != m_path[i]) return false;
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }

    std::vector<std::string> m_path;
    bool m_inside;
    std::vector<Level> m_stack;
    std::vector<std::string> m_texts;
};

// `value` in the compact form, its floating-point numbers taken from `texts` in order.
void render_as_written(const Json& value, const std::vector<std::string>& texts, std::size_t& next, std::string& out) {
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
    FloatTextsAt numbers({"id"}, /*inside=*/true);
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

    // An integer too large for 64 bits comes out as a floating-point number; written as one
    // (digits only, no fraction or exponent), it is clamped to the nearest 64-bit bound.
    FloatTextsAt offset_text({"params", "arguments", "offset"}, /*inside=*/false);
    Json::sax_parse(line, &offset_text);
    const auto& texts = offset_text.texts();
    if (!texts.empty() && texts.front().find_first_of(".eE") == std::string::npos) {
        if (offset->get<double>() < 0) *offset = std::numeric_limits<std::int64_t>::min();
        else *offset = std::numeric_limits<std::uint64_t>::max();
    }
    return message;
}

}  // namespace quorla::bridge

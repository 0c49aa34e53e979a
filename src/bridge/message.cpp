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

}  // namespace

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

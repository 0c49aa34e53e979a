#include "core/json.h"

#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "core/utf8.h"

namespace quorla {

namespace {

// `value` with every text in it (keys included) read as utf8::lossy reads it.
Json with_text_repaired(const Json& value) {
    if (value.is_string()) return utf8::lossy(value.get_ref<const std::string&>());
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(with_text_repaired(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items()) out[utf8::lossy(key)] = with_text_repaired(item);
        return out;
    }
    return value;
}

}  // namespace

std::string to_compact_json(const Json& value) {
    // Bytes that are not UTF-8 are repaired where every other reader repairs them, so that the
    // page shows a bad byte as the exports and the vault's notes do.
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
    }
    return with_text_repaired(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; users need only the rest.
std::string plain_message(const std::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

struct DuplicateKey {
    std::string key;
};

struct TooDeep {};

}  // namespace

Result<Json> parse_json(std::string_view text, JsonReadOptions options) {
    try {
        // One set of seen keys per open object; arrays push nothing. A set, not a list: a
        // request may carry an object of many keys, and each look must stay cheap. `depth`
        // counts the containers around the one that starts, so the outermost starts at 0.
        std::vector<std::unordered_set<std::string>> seen;
        auto check = [&](int depth, Json::parse_event_t event, Json& parsed) {
            switch (event) {
                case Json::parse_event_t::array_start:
                    if (depth >= kJsonMaxDepth) throw TooDeep{};
                    break;
                case Json::parse_event_t::object_start:
                    if (depth >= kJsonMaxDepth) throw TooDeep{};
                    if (options.refuse_duplicate_keys) seen.emplace_back();
                    break;
                case Json::parse_event_t::object_end:
                    if (options.refuse_duplicate_keys) seen.pop_back();
                    break;
                case Json::parse_event_t::key: {
                    if (!options.refuse_duplicate_keys) break;
                    auto key = parsed.get<std::string>();
                    if (!seen.back().insert(key).second) throw DuplicateKey{std::move(key)};
                    break;
                }
                default: break;
            }
            return true;
        };
        return Json::parse(text, check);
    } catch (const DuplicateKey& d) {
        return fail(fmt::format("duplicate key \"{}\"", d.key));
    } catch (const TooDeep&) {
        return fail(fmt::format("arrays and objects nest deeper than {} levels", kJsonMaxDepth));
    } catch (const std::exception& e) {
        return fail(plain_message(e));
    }
}

}  // namespace quorla

/*
 * Turns a relay address and publish token into a RelayConnection, and converts a connection to and
 * from the JSON text kept for it. validate trims both texts, then keeps the address as the URL
 * parser spells it. parse_stored_form checks only the JSON shape, so its result has to go through
 * validate again before use.
 */
#include "follow_ups/relay_connection.h"

#include <algorithm>

#include "core/json.h"
#include "core/url.h"
#include "core/utf8.h"
#include "follow_ups/relay_texts.h"

namespace quorla::follow_ups {

namespace {

bool is_token_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

// Only "https://host[:port]/" with nothing else: no user, password, path, query or fragment
// (an empty query or fragment counts).
bool is_base_address(const Url& url) {
    return url.scheme == "https" && url.host && !url.host->empty() && url.username.empty() && !url.password &&
           !url.opaque_path && url.path.size() == 1 && url.path.front().empty() && !url.query && !url.fragment;
}

}  // namespace

Result<RelayConnection> RelayConnection::validate(std::string_view relay_url, std::string_view publish_token) {
    auto url = parse_url(utf8::trim(relay_url));
    if (!url) return fail(text::kEnterAddress);
    if (!is_base_address(*url)) return fail(text::kBaseAddressOnly);

    std::string_view token = utf8::trim(publish_token);
    // The length is taken after trimming, so spaces around a pasted 32-character token do no harm,
    // while a space inside it is refused.
    if (token.size() < 32 || token.size() > 256 || !std::all_of(token.begin(), token.end(), is_token_byte))
        return fail(text::kEnterToken);
    return RelayConnection{url->text(), std::string(token)};
}

std::string stored_form(const RelayConnection& connection) {
    Json json = Json::object();
    json["base_url"] = connection.base_url;
    json["token"] = connection.token;
    return to_compact_json(json);
}

std::optional<StoredTexts> parse_stored_form(std::string_view text) {
    auto json = parse_json(text, {.refuse_duplicate_keys = true});
    if (!json || !json->is_object()) return std::nullopt;
    auto base_url = json->find("base_url");
    auto token = json->find("token");
    if (base_url == json->end() || token == json->end() || !base_url->is_string() || !token->is_string())
        return std::nullopt;
    return StoredTexts{base_url->get<std::string>(), token->get<std::string>()};
}

}  // namespace quorla::follow_ups

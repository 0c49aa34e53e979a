#pragma once
// The relay connection the user gives: the relay's HTTPS base address and its publish token,
// and the JSON form in which it is kept in the secret store. A connection only ever comes out
// of `validate`, also when it is read back from the store.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorla::follow_ups {

struct RelayConnection {
    // "https://host[:port]/": the URL parser's form, always ending with "/".
    std::string base_url;
    // 32 to 256 of [0-9A-Za-z_-].
    std::string token;

    // Checks the address first, then the token; the first rule that fails gives the sentence.
    static Result<RelayConnection> validate(std::string_view relay_url, std::string_view publish_token);

    // The address of `path` (relative, no leading slash) under the base address.
    std::string url_of(std::string_view path) const { return base_url + std::string(path); }

    bool operator==(const RelayConnection&) const = default;
};

// {"base_url":…,"token":…}, compact, in this order.
std::string stored_form(const RelayConnection& connection);

// The two texts of a stored form; none when `text` is not one (not JSON, not an object, a
// repeated key, a key missing or not a text). Other keys are ignored. Not validated yet.
struct StoredTexts {
    std::string base_url;
    std::string token;
};
std::optional<StoredTexts> parse_stored_form(std::string_view text);

}  // namespace quorla::follow_ups

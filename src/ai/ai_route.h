#pragma once
// The resolved connection of the API-key summary method: provider, wire protocol, model, base
// address, JSON mode and output-limit field, built from the settings record. Pure functions of
// their input, safe on any thread. Saving settings checks that a route can be built before it
// stores them, so a custom endpoint the requests would refuse is never saved.

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "data/ai_settings.h"

namespace quorla::data {
struct UserSettings;
}

namespace quorla::ai {

// The API bases of the two built-in providers. The application always uses
// `built_in_api_base_urls()`; tests point them at a server on the loopback address.
struct ApiBaseUrls {
    std::string openai;
    std::string anthropic;
};

ApiBaseUrls built_in_api_base_urls();

struct AiRoute {
    Provider provider = Provider::OpenAi;
    Protocol protocol = Protocol::Responses;
    std::string model;     // trimmed; may be empty
    std::string base_url;  // without a trailing "/"
    bool json_mode = false;
    TokenField token_field = TokenField::MaxTokens;

    // The route of the settings' provider, whatever the summary method. Fails with a sentence
    // for a model id the providers would refuse or a custom base address that is not usable.
    static Result<AiRoute> for_connection(const data::UserSettings& settings,
                                          const ApiBaseUrls& bases = built_in_api_base_urls());

    // The route a summary request is sent on: refuses the assistant method, then anything
    // `for_connection` refuses, then an empty model.
    static Result<AiRoute> from_settings(const data::UserSettings& settings,
                                         const ApiBaseUrls& bases = built_in_api_base_urls());

    // The key store's name for this route's API key: "openai", "anthropic", or "custom-" and
    // the SHA-256 of the base address and protocol, so a key saved for one custom endpoint is
    // never offered to another. The model, JSON mode and token field do not change it.
    std::string credential_scope() const;

    bool operator==(const AiRoute&) const = default;
};

// The protocol's name inside a custom credential scope ("Responses", "ChatCompletions",
// "AnthropicMessages").
std::string_view display_name(Protocol protocol);

// The route's JSON object: provider, protocol, model, base_url, json_mode, token_field.
void to_json(Json& out, const AiRoute& route);

namespace provider {

// A custom endpoint's base address as requests use it: parsed by the URL Standard, HTTPS (or
// HTTP to a loopback host), without credentials, query, fragment, endpoint name or trailing
// "/". Fails with the sentence the settings screen shows.
Result<std::string> normalize_base_url(std::string_view text);

}  // namespace provider

}  // namespace quorla::ai

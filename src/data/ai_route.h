#pragma once
// The resolved connection of the API-key summary method: provider, wire protocol, model, base
// address, JSON mode and output-limit field, built from the settings record. Pure functions of
// their input, safe on any thread. Saving settings checks that a route can be built before it
// stores them, so a custom endpoint the requests would refuse is never saved.

#include <string>
#include <string_view>

#include "core/result.h"
#include "data/ai_settings.h"

namespace quorla::data {
struct UserSettings;
}

namespace quorla::ai {

struct AiRoute {
    AiProvider provider = AiProvider::OpenAi;
    CustomProtocol protocol = CustomProtocol::Responses;
    std::string model;     // trimmed; may be empty
    std::string base_url;  // without a trailing "/"
    bool json_mode = false;
    TokenField token_field = TokenField::MaxTokens;

    // The route of the settings' provider, whatever the summary method. Fails with a sentence
    // for a model id the providers would refuse or a custom base address that is not usable.
    static Result<AiRoute> for_connection(const data::UserSettings& settings);

    bool operator==(const AiRoute&) const = default;
};

// The built-in provider addresses.
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com/v1";

namespace provider {

// A custom endpoint's base address as requests use it: parsed by the URL Standard, HTTPS (or
// HTTP to a loopback host), without credentials, query, fragment, endpoint name or trailing
// "/". Fails with the sentence the settings screen shows.
Result<std::string> normalize_base_url(std::string_view text);

}  // namespace provider

}  // namespace quorla::ai

/*
 * Turns the settings record into one resolved route that requests can use without looking at the
 * settings again. The switch in for_connection fills in the connection fields per provider: fixed
 * values for the two built-in ones, the user's own for a custom endpoint, whose address first goes
 * through normalize_base_url. The chosen model then passes one shared check. The first failure
 * ends the build, so no partly filled route is returned.
 */
#include "data/ai_route.h"

#include <array>

#include "core/url.h"
#include "core/utf8.h"
#include "data/records.h"

namespace quorla::ai {

namespace {

constexpr std::size_t kMaxModelBytes = 200;

// Unicode general category Cc.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Checked before trimming: a tab or line feed at either end is refused, not quietly dropped.
Result<std::string> checked_model(std::string_view model) {
    // The scan stops at the first control character. The limit counts bytes before trimming, so
    // spaces at the ends use it up too: 200 bytes pass, 201 fail. An empty model passes.
    bool control = false;
    for (std::size_t i = 0; i < model.size() && !control;) control = is_control(utf8::next_code_point_loose(model, i));
    if (model.size() > kMaxModelBytes || control) return fail("Enter a model ID (up to 200 characters).");
    return std::string(utf8::trim(model));
}

bool is_loopback_host(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

namespace provider {

Result<std::string> normalize_base_url(std::string_view text) {
    auto url = parse_url(utf8::trim(text));
    if (!url) return fail("Enter a valid API base URL, including https:// and its API prefix (usually /v1).");
    // A missing host counts as not loopback, so plain HTTP without a host is already refused by
    // the scheme check.
    const bool loopback = url->host && is_loopback_host(*url->host);
    if (url->scheme != "https" && !(url->scheme == "http" && loopback))
        return fail("Use HTTPS for remote endpoints. HTTP is allowed for localhost, 127.0.0.1 or [::1].");
    if (!url->host || url->host->empty() || !url->username.empty() || url->password || url->query || url->fragment)
        return fail(
            "The base URL must not contain credentials, query parameters or a fragment. Save the API key "
            "separately.");
    std::string path;
    for (const auto& segment : url->path) path += "/" + segment;
    constexpr std::array<std::string_view, 4> kEndpoints = {"/responses", "/chat/completions", "/messages",
                                                            "/models"};
    // A closing slash must not hide an endpoint name: "/v1/models/" is compared as "/v1/models"
    // and refused.
    const std::string_view trimmed_path = without_trailing_slashes(path);
    // Each name includes its leading slash, so only whole path segments match: "/v1/models" is
    // refused, "/v1/my-models" passes.
    for (auto endpoint : kEndpoints)
        if (trimmed_path.ends_with(endpoint))
            return fail(
                "Enter the API base URL, such as https://api.example.com/v1, without /models, /messages or "
                "/chat/completions.");
    return std::string(without_trailing_slashes(url->text()));
}

}  // namespace provider

Result<AiRoute> AiRoute::for_connection(const data::UserSettings& settings) {
    const AiSettings& ai = settings.ai;
    AiRoute route;
    route.provider = ai.provider;
    std::string_view model;
    switch (ai.provider) {
        case AiProvider::OpenAi: {
            // A missing or blank OpenAI model falls back to the default; the other two providers
            // have no such fallback, so theirs can stay empty.
            const bool chosen = settings.openai_model && !utf8::is_blank(*settings.openai_model);
            model = chosen ? std::string_view(*settings.openai_model) : data::UserSettings::kDefaultOpenAiModel;
            route.base_url = kOpenAiBaseUrl;
            route.protocol = CustomProtocol::Responses;
            route.json_mode = true;
            route.token_field = TokenField::MaxCompletionTokens;
            break;
        }
        case AiProvider::Anthropic:
            model = ai.anthropic_model;
            route.base_url = kAnthropicBaseUrl;
            route.protocol = CustomProtocol::AnthropicMessages;
            route.json_mode = false;
            route.token_field = TokenField::MaxTokens;
            break;
        case AiProvider::Custom: {
            model = ai.custom_model;
            TRY_ASSIGN(route.base_url, provider::normalize_base_url(ai.custom_base_url));
            route.protocol = ai.custom_protocol;
            route.json_mode = ai.custom_json_mode;
            route.token_field = ai.custom_token_field;
            break;
        }
    }
    // Runs after the switch, so a custom endpoint with both a bad address and a bad model reports
    // the address. The view still points into the settings or the default; the check returns its
    // own copy.
    TRY_ASSIGN(route.model, checked_model(model));
    return route;
}

}  // namespace quorla::ai

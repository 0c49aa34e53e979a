/*
 * Resolves the saved settings into one AiRoute. from_settings wraps its own checks around
 * for_connection, which takes fixed values for the two built-in providers or the user's own for a
 * custom one; a custom address passes through normalize_base_url and the model through
 * checked_model. The first check that fails ends the work, and its sentence is the result.
 * credential_scope later names the API key from the finished route, so it relies on the address
 * being normalized already.
 */
#include "ai/ai_route.h"

#include <array>

#include "core/ids.h"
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
    bool control = false;
    // The loop relies on the decoder to move i forward. Whole code points are needed because a
    // byte from 0x80 to 0x9F can belong to an ordinary character: À is C3 80, and a bytewise test
    // would refuse it.
    for (std::size_t i = 0; i < model.size() && !control;) control = is_control(utf8::next_code_point_loose(model, i));
    if (model.size() > kMaxModelBytes || control) return fail("Enter a model ID (up to 200 characters).");
    return std::string(utf8::trim(model));
}

bool is_loopback_host(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

ApiBaseUrls built_in_api_base_urls() { return {"https://api.openai.com/v1", "https://api.anthropic.com/v1"}; }

// credential_scope hashes these strings, so renaming one changes the scope of custom routes with
// that protocol, and with it their cache file name.
std::string_view display_name(Protocol protocol) {
    switch (protocol) {
        case Protocol::Responses: return "Responses";
        case Protocol::ChatCompletions: return "ChatCompletions";
        case Protocol::AnthropicMessages: return "AnthropicMessages";
    }
    return "Responses";
}

void to_json(Json& out, const AiRoute& route) {
    out = Json::object();
    out["provider"] = wire_name(route.provider);
    out["protocol"] = wire_name(route.protocol);
    out["model"] = route.model;
    out["base_url"] = route.base_url;
    out["json_mode"] = route.json_mode;
    out["token_field"] = wire_name(route.token_field);
}

namespace provider {

Result<std::string> normalize_base_url(std::string_view text) {
    auto url = parse_url(utf8::trim(text));
    if (!url) return fail("Enter a valid API base URL, including https:// and its API prefix (usually /v1).");
    const bool loopback = url->host && is_loopback_host(*url->host);
    if (url->scheme != "https" && !(url->scheme == "http" && loopback))
        return fail("Use HTTPS for remote endpoints. HTTP is allowed for localhost, 127.0.0.1 or [::1].");
    if (!url->host || url->host->empty() || !url->username.empty() || url->password || url->query || url->fragment)
        return fail(
            "The base URL must not contain credentials, query parameters or a fragment. Save the API key "
            "separately.");
    // Rebuilt with a slash before each segment, so an endpoint name matches only as whole segments
    // at the end: /v1/models/ is refused once its slash is cut, while /v1/my-models passes.
    std::string path;
    for (const auto& segment : url->path) path += "/" + segment;
    constexpr std::array<std::string_view, 4> kEndpoints = {"/responses", "/chat/completions", "/messages", "/models"};
    const std::string_view trimmed_path = without_trailing_slashes(path);
    for (auto endpoint : kEndpoints)
        if (trimmed_path.ends_with(endpoint))
            return fail(
                "Enter the API base URL, such as https://api.example.com/v1, without /models, /messages or "
                "/chat/completions.");
    return std::string(without_trailing_slashes(url->text()));
}

}  // namespace provider

Result<AiRoute> AiRoute::for_connection(const data::UserSettings& settings, const ApiBaseUrls& bases) {
    const AiSettings& ai = settings.ai;
    AiRoute route;
    route.provider = ai.provider;
    std::string_view model;
    switch (ai.provider) {
        case Provider::OpenAi: {
            // A missing or blank choice falls back to the default. The other two providers have no
            // default, so their model can reach the end empty.
            const bool chosen = settings.openai_model && !utf8::is_blank(*settings.openai_model);
            model = chosen ? std::string_view(*settings.openai_model) : data::UserSettings::kDefaultOpenAiModel;
            route.base_url = bases.openai;
            route.protocol = Protocol::Responses;
            route.json_mode = true;
            route.token_field = TokenField::MaxCompletionTokens;
            break;
        }
        case Provider::Anthropic:
            model = ai.anthropic_model;
            route.base_url = bases.anthropic;
            route.protocol = Protocol::AnthropicMessages;
            route.json_mode = false;
            route.token_field = TokenField::MaxTokens;
            break;
        case Provider::Custom: {
            model = ai.custom_model;
            // A bad address returns here, before the model is checked, so its message wins when
            // both are wrong.
            TRY_ASSIGN(route.base_url, provider::normalize_base_url(ai.custom_base_url));
            route.protocol = ai.custom_protocol;
            route.json_mode = ai.custom_json_mode;
            route.token_field = ai.custom_token_field;
            break;
        }
    }
    TRY_ASSIGN(route.model, checked_model(model));
    return route;
}

Result<AiRoute> AiRoute::from_settings(const data::UserSettings& settings, const ApiBaseUrls& bases) {
    if (settings.ai.summary_method == SummaryMethod::Assistant)
        return fail(
            "Quorla is set to use your existing assistant. To send an API request, select Use an API key under "
            "Settings → Advanced AI settings.");
    TRY_ASSIGN(AiRoute route, for_connection(settings, bases));
    // for_connection lets an empty model through, so a connection can be resolved before a model
    // is chosen; sending text needs one.
    if (route.model.empty()) return fail("Choose a summary model in Settings before sending meeting text.");
    return route;
}

std::string AiRoute::credential_scope() const {
    switch (provider) {
        case Provider::OpenAi: return "openai";
        case Provider::Anthropic: return "anthropic";
        case Provider::Custom: break;
    }
    // An address typed with or without a trailing slash gives the same scope, because base_url is
    // already normalized; the same address under another protocol gets its own.
    return "custom-" + sha256_hex(base_url + ":" + std::string(display_name(protocol)));
}

}  // namespace quorla::ai

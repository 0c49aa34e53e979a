/*
 * Converts the AI settings to and from JSON. One name table per enumeration serves both
 * directions: serialize() looks names up by value through wire_name, and deserialize() hands the
 * same tables to the field readers, so what is written can be read back. deserialize_text() parses
 * the text and then follows the deserialize() path.
 */
#include "data/ai_settings.h"

#include "core/json_fields.h"

namespace quorla::ai {

namespace {

using json_fields::VariantNames;

// These strings end up in stored settings. Renaming one makes records that already hold the old
// name fail to load, and an enumerator can change its C++ name without touching them.
constexpr VariantNames<SummaryMethod, 2> kSummaryMethods{{
    {"api_key", SummaryMethod::ApiKey},
    {"assistant", SummaryMethod::Assistant},
}};
constexpr VariantNames<AssistantClient, 2> kAssistantClients{{
    {"chatgpt", AssistantClient::ChatGpt},
    {"claude", AssistantClient::Claude},
}};
constexpr VariantNames<Provider, 3> kProviders{{
    {"openai", Provider::OpenAi},
    {"anthropic", Provider::Anthropic},
    {"custom", Provider::Custom},
}};
constexpr VariantNames<Protocol, 3> kProtocols{{
    {"responses", Protocol::Responses},
    {"chat_completions", Protocol::ChatCompletions},
    {"anthropic_messages", Protocol::AnthropicMessages},
}};
constexpr VariantNames<TokenField, 2> kTokenFields{{
    {"max_tokens", TokenField::MaxTokens},
    {"max_completion_tokens", TokenField::MaxCompletionTokens},
}};

// Searches the table in order and returns the first entry with this value; the tables are short
// enough for that. A new enumerator needs its own entry: without one it would be written under the
// table's first name and read back as a different value. The returned view points at a string
// literal, so it may be kept.
template <class E, std::size_t N>
std::string_view name_in(const VariantNames<E, N>& names, E value) {
    for (const auto& [name, variant] : names)
        if (variant == value) return name;
    return names[0].first;  // unreachable for a valid enumerator
}

}  // namespace

std::string_view wire_name(SummaryMethod value) { return name_in(kSummaryMethods, value); }
std::string_view wire_name(AssistantClient value) { return name_in(kAssistantClients, value); }
std::string_view wire_name(Provider value) { return name_in(kProviders, value); }
std::string_view wire_name(Protocol value) { return name_in(kProtocols, value); }
std::string_view wire_name(TokenField value) { return name_in(kTokenFields, value); }

Json AiSettings::serialize() const {
    Json out = Json::object();
    out["summary_method"] = wire_name(summary_method);
    out["assistant_client"] = wire_name(assistant_client);
    out["provider"] = wire_name(provider);
    out["anthropic_model"] = anthropic_model;
    out["custom_model"] = custom_model;
    out["custom_base_url"] = custom_base_url;
    out["custom_protocol"] = wire_name(custom_protocol);
    out["custom_json_mode"] = custom_json_mode;
    out["custom_token_field"] = wire_name(custom_token_field);
    return out;
}

Result<AiSettings> AiSettings::deserialize(const Json& value) {
    namespace f = json_fields;
    TRY(f::expect_object(value));
    // A default-constructed record supplies the fallbacks, which keeps the member initializers as
    // the one place where defaults are set. For example, {"provider":"custom"} gives Custom with
    // chat completions, JSON mode off and an empty base address, which a route build would then
    // refuse. The first bad field returns its error and drops what was read so far.
    const AiSettings d;
    AiSettings s;
    TRY_ASSIGN(s.summary_method,
               f::enum_field(value, "summary_method", f::NullIs::WrongType, kSummaryMethods, d.summary_method));
    TRY_ASSIGN(s.assistant_client,
               f::enum_field(value, "assistant_client", f::NullIs::WrongType, kAssistantClients, d.assistant_client));
    TRY_ASSIGN(s.provider, f::enum_field(value, "provider", f::NullIs::WrongType, kProviders, d.provider));
    TRY_ASSIGN(s.anthropic_model, f::string_field(value, "anthropic_model", f::NullIs::WrongType, d.anthropic_model));
    TRY_ASSIGN(s.custom_model, f::string_field(value, "custom_model", f::NullIs::WrongType, d.custom_model));
    TRY_ASSIGN(s.custom_base_url, f::string_field(value, "custom_base_url", f::NullIs::WrongType, d.custom_base_url));
    TRY_ASSIGN(s.custom_protocol,
               f::enum_field(value, "custom_protocol", f::NullIs::WrongType, kProtocols, d.custom_protocol));
    TRY_ASSIGN(s.custom_json_mode, f::bool_field(value, "custom_json_mode", f::NullIs::WrongType, d.custom_json_mode));
    TRY_ASSIGN(s.custom_token_field,
               f::enum_field(value, "custom_token_field", f::NullIs::WrongType, kTokenFields, d.custom_token_field));
    return s;
}

Result<AiSettings> AiSettings::deserialize_text(std::string_view text) {
    // A repeated key is refused at parsing, since otherwise one of its two values would silently
    // win.
    TRY_ASSIGN(auto value, parse_json(text, {.refuse_duplicate_keys = true}));
    return deserialize(value);
}

}  // namespace quorla::ai

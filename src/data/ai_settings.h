#pragma once
// The AI connection settings: which route makes summaries and how a custom endpoint is
// spoken to. Carried inside the user settings (field `ai`) and stored there as JSON text.
// The meeting store treats the record as one value; the summary code gives it meaning.

#include <string>
#include <string_view>

#include "core/json.h"

namespace quorla::ai {

enum class SummaryMethod { ApiKey, Assistant };
enum class AssistantClient { ChatGpt, Claude };
enum class Provider { OpenAi, Anthropic, Custom };
enum class Protocol { Responses, ChatCompletions, AnthropicMessages };
enum class TokenField { MaxTokens, MaxCompletionTokens };

// The JSON strings of the enumerations ("api_key", "chatgpt", "openai", ...).
std::string_view wire_name(SummaryMethod value);
std::string_view wire_name(AssistantClient value);
std::string_view wire_name(Provider value);
std::string_view wire_name(Protocol value);
std::string_view wire_name(TokenField value);

struct AiSettings {
    SummaryMethod summary_method = SummaryMethod::Assistant;
    AssistantClient assistant_client = AssistantClient::ChatGpt;
    Provider provider = Provider::OpenAi;
    std::string anthropic_model = "claude-sonnet-5-5";
    std::string custom_model;
    std::string custom_base_url;
    Protocol custom_protocol = Protocol::ChatCompletions;
    bool custom_json_mode = false;
    TokenField custom_token_field = TokenField::MaxTokens;

    // The JSON object, keys in field order. Cannot fail.
    Json serialize() const;
    // Reads a JSON object; every key may be missing and then takes its default. Anything but an
    // object, or a key holding a wrong value (null included), fails with the reader's text.
    static Result<AiSettings> deserialize(const Json& value);
    // The same from JSON text, such as the stored column.
    static Result<AiSettings> deserialize_text(std::string_view text);

    bool operator==(const AiSettings&) const = default;
};

}  // namespace quorla::ai

// The API-key route built from the settings: built-in providers, the model rule and the custom
// endpoint's base address.
#include "data/ai_route.h"

#include <gtest/gtest.h>

#include "data/records.h"

namespace quorla::ai {
namespace {

constexpr const char* kEndpointName =
    "Enter the API base URL, such as https://api.example.com/v1, without /models, /messages or /chat/completions.";
constexpr const char* kInvalid = "Enter a valid API base URL, including https:// and its API prefix (usually /v1).";
constexpr const char* kHttps = "Use HTTPS for remote endpoints. HTTP is allowed for localhost, 127.0.0.1 or [::1].";
constexpr const char* kParts =
    "The base URL must not contain credentials, query parameters or a fragment. Save the API key separately.";

TEST(NormalizeBaseUrl, AcceptsHttpsAndLoopbackHttpAndRefusesTheRest) {
    struct Case {
        const char* input;
        const char* want;  // the normalised address, or the refusal
    };
    const Case cases[] = {
        {"http://localhost:8080/v1/", "http://localhost:8080/v1"},
        {"http://127.0.0.1:1234", "http://127.0.0.1:1234"},
        {"http://[::1]:9/v1", "http://[::1]:9/v1"},
        {"  HTTPS://API.Example.COM:443/V1//  ", "https://api.example.com/V1"},
        {"https://api.example.com/v1/messages-beta", "https://api.example.com/v1/messages-beta"},
        {"http://192.168.1.20/v1", kHttps},
        {"http://localhost.example/v1", kHttps},
        {"ftp://localhost/v1", kHttps},
        {"https://api.example.com/v1?", kParts},
        {"https://api.example.com/v1#", kParts},
        {"https://user:secret@api.example.com/v1", kParts},
        {"https://api.example.com/v1/chat/completions/", kEndpointName},
        {"https://api.example.com/v1/models", kEndpointName},
        {"https://api.example.com/v1/responses", kEndpointName},
        {"", kInvalid},
        {"api.example.com/v1", kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = provider::normalize_base_url(c.input);
        EXPECT_EQ(url ? *url : url.error(), c.want);
    }
}

data::UserSettings settings_for(AiProvider provider) {
    data::UserSettings settings;
    settings.ai.provider = provider;
    settings.ai.custom_base_url = "https://llm.example.com/v1/";
    settings.ai.custom_protocol = CustomProtocol::AnthropicMessages;
    settings.ai.custom_json_mode = true;
    settings.ai.custom_token_field = TokenField::MaxCompletionTokens;
    return settings;
}

TEST(AiRoute, EachProviderHasItsFixedConnection) {
    auto openai = AiRoute::for_connection(settings_for(AiProvider::OpenAi));
    ASSERT_TRUE(openai) << openai.error();
    EXPECT_EQ(*openai, (AiRoute{AiProvider::OpenAi, CustomProtocol::Responses, "gpt-6.1-terra",
                                std::string(kOpenAiBaseUrl), true, TokenField::MaxCompletionTokens}));

    auto anthropic = AiRoute::for_connection(settings_for(AiProvider::Anthropic));
    ASSERT_TRUE(anthropic) << anthropic.error();
    EXPECT_EQ(*anthropic, (AiRoute{AiProvider::Anthropic, CustomProtocol::AnthropicMessages, "claude-sonnet-5-5",
                                   std::string(kAnthropicBaseUrl), false, TokenField::MaxTokens}));

    auto custom_settings = settings_for(AiProvider::Custom);
    custom_settings.ai.summary_method = SummaryMethod::Assistant;  // not looked at
    auto custom = AiRoute::for_connection(custom_settings);
    ASSERT_TRUE(custom) << custom.error();
    EXPECT_EQ(*custom, (AiRoute{AiProvider::Custom, CustomProtocol::AnthropicMessages, "",
                                "https://llm.example.com/v1", true, TokenField::MaxCompletionTokens}));
}

TEST(AiRoute, ModelRule) {
    struct Case {
        const char* name;
        std::optional<std::string> openai_model;
        const char* want;  // the route's model, or the refusal
    };
    const char* refused = "Enter a model ID (up to 200 characters).";
    std::string two_byte;
    for (int i = 0; i < 100; ++i) two_byte += "\xC3\xA9";
    const Case cases[] = {
        {"absent", std::nullopt, "gpt-6.1-terra"},
        {"blank", "   ", "gpt-6.1-terra"},
        {"trimmed", "  gpt-x  ", "gpt-x"},
        {"200 bytes", std::string(200, 'm'), nullptr},
        {"100 two-byte characters", two_byte, nullptr},
        {"201 bytes", std::string(201, 'm'), refused},
        {"inner tab", "gpt\tx", refused},
        {"trailing line feed", "gpt-x\n", refused},
        {"C1 control", "gpt\xC2\x85x", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = settings_for(AiProvider::OpenAi);
        settings.openai_model = c.openai_model;
        auto route = AiRoute::for_connection(settings);
        const std::string want = c.want ? c.want : *c.openai_model;
        EXPECT_EQ(route ? route->model : route.error(), want);
    }
    // A custom endpoint that cannot be used is named before the model.
    auto settings = settings_for(AiProvider::Custom);
    settings.ai.custom_base_url = "http://10.1.1.1/v1";
    settings.ai.custom_model = std::string(300, 'm');
    EXPECT_EQ(AiRoute::for_connection(settings).error(), kHttps);
}

}  // namespace
}  // namespace quorla::ai

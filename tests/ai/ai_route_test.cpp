// The API-key route built from the settings: built-in providers, the model rule, the custom
// endpoint's base address, the refusals of a summary route, key scopes and the JSON form.
#include "ai/ai_route.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "data/records.h"
#include "oracle.h"

namespace quorla::ai {
namespace {

constexpr const char* kEndpointName =
    "Enter the API base URL, such as https://api.example.com/v1, without /models, /messages or /chat/completions.";
constexpr const char* kInvalid = "Enter a valid API base URL, including https:// and its API prefix (usually /v1).";
constexpr const char* kHttps = "Use HTTPS for remote endpoints. HTTP is allowed for localhost, 127.0.0.1 or [::1].";
constexpr const char* kParts =
    "The base URL must not contain credentials, query parameters or a fragment. Save the API key separately.";

// Accepted addresses; what they normalise to comes from Node's URL.
const char* const kAccepted[] = {
    "http://localhost:8080/v1/",
    "http://127.0.0.1:1234",
    "http://[::1]:9/v1",
    "http://[0:0::1]/v1",
    "  HTTPS://API.Example.COM:443/V1//  ",
    "https://api.example.com/v1/messages-beta",
    "https://api.example.com/v1/Models",
    "https://api.example.com:8443/a/./b/../v1",
    "https://api.example.com/my path/v1",
    "https://api.example.com\\v1\\",
    "https://10.0.0.1/v1",
    "https://0x7f.1/v1",
    "https://[2001:DB8::1]/openai/v1",
    "https://api.example.com/v1%2F",
    "https://api.example.com/%7Euser/v1",
    "http://LOCALHOST/v1",
    "http://127.1/v1",
};

TEST(NormalizeBaseUrl, AcceptedAddressesMatchNodeUrl) {
    std::string input = "[";
    for (const char* text : kAccepted) input += (input.size() > 1 ? "," : "") + Json(text).dump();
    input += "]";
    const auto node = testing::run_oracle("node", R"(
        const inputs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
        console.log(JSON.stringify(inputs.map(x => new URL(x.trim()).href.replace(/\/+$/, ''))));
    )",
                                          input);
    ASSERT_EQ(node.status, 0) << node.output;
    auto expected = parse_json(node.output);
    ASSERT_TRUE(expected) << node.output;
    for (std::size_t i = 0; i < std::size(kAccepted); ++i) {
        SCOPED_TRACE(kAccepted[i]);
        auto url = provider::normalize_base_url(kAccepted[i]);
        EXPECT_EQ(url ? *url : url.error(), expected->at(i).get<std::string>());
    }
}

TEST(NormalizeBaseUrl, Refusals) {
    struct Case {
        const char* input;
        const char* want;
    };
    const Case cases[] = {
        {"http://192.168.1.20/v1", kHttps},
        {"http://127.0.0.2/v1", kHttps},
        {"http://localhost.example/v1", kHttps},
        {"http://[::2]/v1", kHttps},
        {"ftp://localhost/v1", kHttps},
        {"https://api.example.com/v1?", kParts},
        {"https://api.example.com/v1#", kParts},
        {"https://api.example.com/v1?key=1", kParts},
        {"https://user:secret@api.example.com/v1", kParts},
        {"https://user@api.example.com/v1", kParts},
        {"https://api.example.com/v1/chat/completions/", kEndpointName},
        {"https://api.example.com/v1/models", kEndpointName},
        {"https://api.example.com/v1/responses", kEndpointName},
        {"https://api.example.com/messages///", kEndpointName},
        {"", kInvalid},
        {"   ", kInvalid},
        {"api.example.com/v1", kInvalid},
        {"https://", kInvalid},
        {"https://exa mple.com/v1", kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = provider::normalize_base_url(c.input);
        EXPECT_EQ(url ? *url : url.error(), c.want);
    }
}

data::UserSettings settings_for(Provider provider) {
    data::UserSettings settings;
    settings.ai.summary_method = SummaryMethod::ApiKey;
    settings.ai.provider = provider;
    settings.ai.custom_base_url = "https://llm.example.com/v1/";
    settings.ai.custom_protocol = Protocol::AnthropicMessages;
    settings.ai.custom_json_mode = true;
    settings.ai.custom_token_field = TokenField::MaxCompletionTokens;
    return settings;
}

TEST(AiRoute, EachProviderHasItsFixedConnection) {
    auto openai = AiRoute::for_connection(settings_for(Provider::OpenAi));
    ASSERT_TRUE(openai) << openai.error();
    EXPECT_EQ(*openai, (AiRoute{Provider::OpenAi, Protocol::Responses, "gpt-6.1-terra", "https://api.openai.com/v1",
                                true, TokenField::MaxCompletionTokens}));

    auto anthropic = AiRoute::for_connection(settings_for(Provider::Anthropic));
    ASSERT_TRUE(anthropic) << anthropic.error();
    EXPECT_EQ(*anthropic, (AiRoute{Provider::Anthropic, Protocol::AnthropicMessages, "claude-sonnet-5-5",
                                   "https://api.anthropic.com/v1", false, TokenField::MaxTokens}));

    auto custom_settings = settings_for(Provider::Custom);
    custom_settings.ai.summary_method = SummaryMethod::Assistant;  // not looked at
    auto custom = AiRoute::for_connection(custom_settings);
    ASSERT_TRUE(custom) << custom.error();
    EXPECT_EQ(*custom, (AiRoute{Provider::Custom, Protocol::AnthropicMessages, "", "https://llm.example.com/v1", true,
                                TokenField::MaxCompletionTokens}));

    // The built-in bases are the caller's to choose.
    const ApiBaseUrls local{"http://127.0.0.1:1/openai", "http://127.0.0.1:2/anthropic"};
    EXPECT_EQ(AiRoute::for_connection(settings_for(Provider::OpenAi), local)->base_url, "http://127.0.0.1:1/openai");
    EXPECT_EQ(AiRoute::for_connection(settings_for(Provider::Anthropic), local)->base_url,
              "http://127.0.0.1:2/anthropic");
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
        {"empty", "", "gpt-6.1-terra"},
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
        auto settings = settings_for(Provider::OpenAi);
        settings.openai_model = c.openai_model;
        auto route = AiRoute::for_connection(settings);
        const std::string want = c.want ? c.want : *c.openai_model;
        EXPECT_EQ(route ? route->model : route.error(), want);
    }
    // A custom endpoint that cannot be used is named before the model.
    auto settings = settings_for(Provider::Custom);
    settings.ai.custom_base_url = "http://10.1.1.1/v1";
    settings.ai.custom_model = std::string(300, 'm');
    EXPECT_EQ(AiRoute::for_connection(settings).error(), kHttps);
}

TEST(AiRoute, SummaryRouteRefusesInOrder) {
    const char* assistant =
        "Quorla is set to use your existing assistant. To send an API request, select Use an API key under "
        "Settings → Advanced AI settings.";
    const char* no_model = "Choose a summary model in Settings before sending meeting text.";
    struct Case {
        const char* name;
        SummaryMethod method;
        Provider provider;
        const char* anthropic_model;
        const char* custom_base_url;
        const char* want;  // the route's model, or the refusal
    };
    const Case cases[] = {
        {"assistant method, before anything else", SummaryMethod::Assistant, Provider::Custom, "", "http://10.0.0.1",
         assistant},
        {"assistant method with a good route", SummaryMethod::Assistant, Provider::OpenAi, "", "", assistant},
        {"route refusal", SummaryMethod::ApiKey, Provider::Custom, "", "http://10.0.0.1", kHttps},
        {"empty model", SummaryMethod::ApiKey, Provider::Anthropic, "", "", no_model},
        {"blank model", SummaryMethod::ApiKey, Provider::Anthropic, " \u3000 ", "", no_model},
        {"empty custom model", SummaryMethod::ApiKey, Provider::Custom, "", "http://[::1]:9/v1", no_model},
        {"model", SummaryMethod::ApiKey, Provider::Anthropic, " claude-x ", "", "claude-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = settings_for(c.provider);
        settings.ai.summary_method = c.method;
        settings.ai.anthropic_model = c.anthropic_model;
        settings.ai.custom_base_url = c.custom_base_url;
        auto route = AiRoute::from_settings(settings);
        EXPECT_EQ(route ? route->model : route.error(), c.want);
    }
    // The connection itself is still buildable with an empty model or the assistant method.
    auto settings = settings_for(Provider::Anthropic);
    settings.ai.anthropic_model = "";
    settings.ai.summary_method = SummaryMethod::Assistant;
    EXPECT_TRUE(AiRoute::for_connection(settings));
}

TEST(AiRoute, CredentialScopes) {
    AiRoute route;
    route.provider = Provider::OpenAi;
    EXPECT_EQ(route.credential_scope(), "openai");
    route.provider = Provider::Anthropic;
    EXPECT_EQ(route.credential_scope(), "anthropic");

    struct Case {
        const char* base_url;
        Protocol protocol;
        const char* name;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/v1", Protocol::Responses, "Responses"},
        {"http://127.0.0.1:8080/v1", Protocol::ChatCompletions, "ChatCompletions"},
        {"http://127.0.0.1:8080/v1", Protocol::AnthropicMessages, "AnthropicMessages"},
        {"https://llm.example.com/v1", Protocol::ChatCompletions, "ChatCompletions"},
        {"https://llm.example.com/v1/é", Protocol::Responses, "Responses"},
    };
    std::string input;
    for (const auto& c : cases) input += std::string(c.base_url) + ":" + c.name + "\n";
    const auto python = testing::run_oracle("python3", R"(
import hashlib, sys
for line in sys.stdin.buffer.read().decode('utf-8').splitlines():
    print('custom-' + hashlib.sha256(line.encode('utf-8')).hexdigest())
)",
                                            input);
    ASSERT_EQ(python.status, 0) << python.output;
    std::vector<std::string> want;
    for (auto line : utf8::split_white_space(python.output)) want.emplace_back(line);
    ASSERT_EQ(want.size(), std::size(cases)) << python.output;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].base_url);
        AiRoute custom{Provider::Custom, cases[i].protocol, "m", cases[i].base_url, false, TokenField::MaxTokens};
        EXPECT_EQ(custom.credential_scope(), want[i]);
        // Neither the model, the JSON mode nor the token field moves the key.
        custom.model = "other";
        custom.json_mode = true;
        custom.token_field = TokenField::MaxCompletionTokens;
        EXPECT_EQ(custom.credential_scope(), want[i]);
    }
}

TEST(AiRoute, JsonForm) {
    const AiRoute route{Provider::Custom,
                        Protocol::ChatCompletions,
                        "m\"x",
                        "http://[::1]:9/v1",
                        true,
                        TokenField::MaxCompletionTokens};
    EXPECT_EQ(to_compact_json(Json(route)),
              R"({"provider":"custom","protocol":"chat_completions","model":"m\"x","base_url":"http://[::1]:9/v1",)"
              R"("json_mode":true,"token_field":"max_completion_tokens"})");
    const AiRoute openai{Provider::OpenAi, Protocol::Responses, "", "https://a/v1", false, TokenField::MaxTokens};
    EXPECT_EQ(to_compact_json(Json(openai)),
              R"({"provider":"openai","protocol":"responses","model":"","base_url":"https://a/v1",)"
              R"("json_mode":false,"token_field":"max_tokens"})");
    const AiRoute anthropic{Provider::Anthropic,  Protocol::AnthropicMessages, "c", "https://b/v1", false,
                            TokenField::MaxTokens};
    EXPECT_EQ(Json(anthropic)["provider"], "anthropic");
    EXPECT_EQ(Json(anthropic)["protocol"], "anthropic_messages");
}

}  // namespace
}  // namespace quorla::ai

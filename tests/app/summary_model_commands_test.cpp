// The model list command through the real dispatcher: which key it reads, when the cache
// answers, and what a missing key or a refused read give. The provider is the mock on
// 127.0.0.1, and every request it received is counted.
#include <gtest/gtest.h>

#include "ai/ai_route.h"
#include "ai/catalog.h"
#include "app/credential_stores.h"
#include "app/store_commands_fixture.h"
#include "core/log.h"
#include "core/time.h"
#include "credentials/keychain_store.h"
#include "platform/fakes/memory_secret_store.h"
#include "platform/fakes/scripted_secret_store.h"
#include "support/mock_provider.h"
#include "support/scoped_env.h"

namespace quorla::app {
namespace {

using Operation = platform::ScriptedSecretStore::Operation;

class SummaryModelCommands : public testing::StoreCommands {
protected:
    SummaryModelCommands() {
        build_credential_stores(state(), secrets);
        state().api_base_urls = {mock.base_url(), mock.base_url()};
        mock.set_models({"claude-sonnet-5-5", "claude-haiku-5", "gpt-6.1-terra"});
    }

    void use_provider(const char* provider) {
        Json settings = ok("get_settings");
        settings["ai"]["provider"] = provider;
        ASSERT_TRUE(ok("update_settings", {{"settings", settings}}).is_null());
    }
    ai::AiRoute route_now() {
        return ai::AiRoute::for_connection(store().get_settings().value(), state().api_base_urls).value();
    }
    // A cache file written `age` ago.
    void plant_cache(std::chrono::seconds age) {
        ai::catalog::store(state().data_dir, route_now(),
                           {{{"cached-model", "Cached", 1}},
                            "cached-model",
                            format_rfc3339(std::chrono::system_clock::now() - age),
                            false,
                            {}});
    }
    std::vector<std::string> ids(const Json& catalog) {
        std::vector<std::string> out;
        for (const auto& model : catalog["models"]) out.push_back(model["id"]);
        return out;
    }

    quorla::testing::MockProvider mock;
    std::shared_ptr<platform::MemorySecretStore> memory = std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<platform::ScriptedSecretStore> secrets = std::make_shared<platform::ScriptedSecretStore>(memory);
};

TEST_F(SummaryModelCommands, WithoutAKeyTheCacheComesBackStaleWithoutARequest) {
    use_provider("anthropic");
    plant_cache(std::chrono::minutes(10));
    const Json catalog = ok("list_summary_models", {{"force", true}});
    EXPECT_EQ(ids(catalog), std::vector<std::string>{"cached-model"});
    EXPECT_EQ(catalog["stale"], true);
    EXPECT_EQ(catalog["error"], "Save this provider's API key in AI Summary settings first.");
    EXPECT_EQ(catalog["recommended_id"], "cached-model");

    use_provider("openai");
    const Json openai = ok("list_summary_models", {{"force", false}});
    EXPECT_EQ(openai.dump(), R"({"models":[],"recommended_id":null,"fetched_at":null,"stale":true,)"
                             R"("error":"OpenAI API key not configured. Save it to your keyring in Settings."})");
    EXPECT_EQ(mock.requests().size(), 0u);
}

TEST_F(SummaryModelCommands, AFreshCacheAnswersUnlessForced) {
    use_provider("anthropic");
    ASSERT_TRUE(ok("save_ai_api_key", {{"apiKey", "sk-ant-list"}, {"expectedScope", "anthropic"}}).is_null());
    plant_cache(std::chrono::minutes(10));
    const Json cached = ok("list_summary_models", {{"force", false}});
    EXPECT_EQ(ids(cached), std::vector<std::string>{"cached-model"});
    EXPECT_EQ(cached["stale"], false);
    EXPECT_EQ(mock.requests().size(), 0u);

    const Json fresh = ok("list_summary_models", {{"force", true}});
    EXPECT_EQ(ids(fresh), (std::vector<std::string>{"claude-sonnet-5-5", "claude-haiku-5"}));
    EXPECT_EQ(fresh["recommended_id"], "claude-sonnet-5-5");
    EXPECT_EQ(fresh["stale"], false);
    ASSERT_EQ(mock.requests().size(), 1u);
    EXPECT_EQ(mock.requests()[0].target, "/v1/models?limit=100");
    EXPECT_EQ(mock.requests()[0].header("x-api-key"), "sk-ant-list");
    // The fetch replaced the cache: the next call answers from it.
    EXPECT_EQ(ok("list_summary_models", {{"force", false}}), fresh);
    EXPECT_EQ(mock.requests().size(), 1u);
}

// An older version kept the OpenAI key in the database unchecked; one with a line break is
// moved as it is, but no request can carry it. The user is asked for the key again instead of
// being told the connection failed.
TEST_F(SummaryModelCommands, AMovedKeyThatNoRequestCanCarryAsksForANewKey) {
    constexpr const char* kReplace = "The entry in your keyring is invalid. Replace the key in Settings.";
    for (const char* legacy : {"sk-proj-moved\r\nkey", "sk-proj-moved\nkey", "sk-proj-moved\rkey"}) {
        SCOPED_TRACE(legacy);
        ASSERT_TRUE(memory->remove("com.velmoquint.openai", credentials::data_dir_account(state().data_dir)));
        raw_sql("UPDATE user_settings SET openai_api_key='" + std::string(legacy) + "'");
        EXPECT_TRUE(ok("retry_credential_migration").is_null());
        EXPECT_EQ(memory->read("com.velmoquint.openai", credentials::data_dir_account(state().data_dir)).value(),
                  legacy);
        EXPECT_EQ(ok("list_summary_models", {{"force", true}})["error"], kReplace);
        EXPECT_EQ(
            ok("get_ai_credential_status"),
            (Json{{"configured", false}, {"migration_pending", false}, {"error", kReplace}, {"scope", "openai"}}));
    }
    // The same for a key of another provider that some other program left at its address.
    use_provider("anthropic");
    ASSERT_TRUE(memory->write("com.velmoquint.ai", "anthropic-" + credentials::data_dir_account(state().data_dir),
                              "sk-ant-\nleft"));
    EXPECT_EQ(ok("list_summary_models", {{"force", true}})["error"], kReplace);
    EXPECT_EQ(ok("get_ai_credential_status")["error"], kReplace);
    EXPECT_EQ(mock.requests().size(), 0u);

    // Saving it again mends it.
    use_provider("openai");
    ASSERT_TRUE(ok("save_ai_api_key", {{"apiKey", "sk-proj-clean"}, {"expectedScope", "openai"}}).is_null());
    EXPECT_TRUE(ok("list_summary_models", {{"force", true}})["error"].is_null());
    ASSERT_EQ(mock.requests().size(), 1u);
    EXPECT_EQ(mock.requests()[0].header("Authorization"), "Bearer sk-proj-clean");
}

TEST_F(SummaryModelCommands, AKeyReadThatFailsOutrightIsTheOnlyFailure) {
    use_provider("anthropic");
    secrets->throw_next(Operation::Read);
    log::install();  // once per process; later calls change nothing
    testing::ScopedEnv plain("NO_COLOR", "1");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(refused("list_summary_models", {{"force", false}}), "Could not access your keyring");
    // The sentence stands in for the exception's text, which the log keeps.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Reading the summary key failed error=scripted secret store failure\n"), std::string::npos)
        << out;
    // A route the settings cannot give: its own sentence.
    Json settings = ok("get_settings");
    settings["ai"]["provider"] = "custom";
    settings["ai"]["custom_base_url"] = "ftp://models.example/v1";
    ASSERT_TRUE(ok("update_settings", {{"settings", settings}}).is_null());
    auto route = ai::AiRoute::for_connection(store().get_settings().value(), state().api_base_urls);
    ASSERT_FALSE(route);
    EXPECT_EQ(refused("list_summary_models", {{"force", false}}), route.error());
}

}  // namespace
}  // namespace quorla::app

// The credential commands through the real dispatcher and a real store, with the keyring
// replaced by the in-memory fake behind a scripted wrapper.
#include <gtest/gtest.h>

#include <fstream>

#include "ai/ai_route.h"
#include "ai/catalog.h"
#include "app/credential_stores.h"
#include "app/store_commands_fixture.h"
#include "credentials/keychain_store.h"
#include "platform/fakes/memory_secret_store.h"
#include "platform/fakes/scripted_secret_store.h"

namespace quorla::app {
namespace {

using Operation = platform::ScriptedSecretStore::Operation;

// Drives the credential commands by name and checks three things after each: the answer, the items
// left in the in-memory keyring, and the model cache files on disk. Commands reach the keyring
// through the scripted wrapper, which can be told to throw, while the tests look at the memory
// store behind it directly. The configured AI route ties it together: it decides the scope a key
// is saved under and which cache file belongs to it, so a test sets the route before it plants a
// cache or saves a key.
class CredentialCommands : public testing::StoreCommands {
protected:
    // The body runs after the member initializers below, so the wrapper already exists when the
    // stores are built on it.
    CredentialCommands() { build_credential_stores(state(), secrets); }

    // Switches the configured route; the assistant method keeps any provider fields storable.
    void use_route(Json ai) {
        // Starts from the full current settings and overwrites only the given AI fields, so values
        // from earlier calls stay in force. A later call can then change the protocol alone and
        // keep the address.
        Json settings = ok("get_settings");
        for (auto& [key, value] : ai.items()) settings["ai"][key] = value;
        ASSERT_TRUE(ok("update_settings", {{"settings", settings}}).is_null());
    }
    ai::AiRoute route_now() {
        // Only for settings that make a valid route, since the value is taken unchecked. The test
        // of a refused address calls for_connection itself.
        return ai::AiRoute::for_connection(store().get_settings().value(), state().api_base_urls).value();
    }
    // A cache file for the current route's scope.
    std::filesystem::path plant_cache() {
        // The route is worked out from the settings at the time of the call, so use_route must
        // come first. The returned path stays tied to that scope after the route changes.
        ai::catalog::store(state().data_dir, route_now(),
                           {{{"m", "m", 1}}, "m", "2026-05-01T00:00:00+00:00", false, {}});
        return ai::catalog::cache_path(state().data_dir, route_now());
    }
    std::optional<std::string> item(const std::string& service, const std::string& scope_prefix) {
        // Reads behind the wrapper, so a scripted failure cannot affect the check. The account
        // joins the scope's prefix to one derived from the data folder; nullopt means no such
        // item.
        return memory->read(service, scope_prefix + credentials::data_dir_account(state().data_dir)).value();
    }

    // Must stay declared before the wrapper, whose initializer uses it: members are initialized in
    // declaration order.
    std::shared_ptr<platform::MemorySecretStore> memory = std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<platform::ScriptedSecretStore> secrets = std::make_shared<platform::ScriptedSecretStore>(memory);
};

TEST_F(CredentialCommands, StatusFollowsTheConfiguredProvider) {
    // Puts a key straight into the database column, past the commands, to stand for one saved
    // there before the keyring was used.
    raw_sql("UPDATE user_settings SET openai_api_key='sk-old'");
    EXPECT_EQ(ok("get_ai_credential_status").dump(),
              R"({"configured":false,"migration_pending":true,"error":"An existing key is awaiting migration. )"
              R"(Retry your keyring migration below; it will not be used from SQLite.","scope":"openai"})");
    EXPECT_TRUE(ok("retry_credential_migration").is_null());
    // Compares the whole serialized text, so a renamed, added or reordered field fails as well as
    // a wrong value.
    EXPECT_EQ(ok("get_ai_credential_status").dump(),
              R"({"configured":true,"migration_pending":false,"error":null,"scope":"openai"})");
    EXPECT_EQ(ok("get_credential_status").dump(), R"({"configured":true,"migration_pending":false,"error":null})");

    // The key just migrated belongs to the openai scope, so this provider still reports none
    // configured.
    use_route({{"provider", "anthropic"}});
    EXPECT_EQ(ok("get_ai_credential_status").dump(),
              R"({"configured":false,"migration_pending":false,"error":null,"scope":"anthropic"})");

    // A custom address the route refuses: the route's own sentence, no status.
    use_route({{"provider", "custom"}, {"custom_base_url", "ftp://models.example/v1"}});
    auto route = ai::AiRoute::for_connection(store().get_settings().value(), state().api_base_urls);
    ASSERT_FALSE(route);
    EXPECT_EQ(refused("get_ai_credential_status"), route.error());
}

TEST_F(CredentialCommands, SaveAndRemoveCheckTheScopeAndDropTheCachedModels) {
    use_route({{"provider", "anthropic"}});
    const auto anthropic_cache = plant_cache();
    use_route({{"provider", "openai"}});
    const auto openai_cache = plant_cache();
    use_route({{"provider", "anthropic"}});

    // The screen still shows the OpenAI status: nothing is written, no cache is touched.
    EXPECT_EQ(refused("save_ai_api_key", {{"apiKey", "sk-x"}, {"expectedScope", "openai"}}),
              "The AI connection changed. Reload its status in your keyring before saving a key.");
    EXPECT_EQ(refused("remove_ai_api_key", {{"expectedScope", "openai"}}),
              "The AI connection changed. Reload its status in your keyring before removing a key.");
    // Covers both refusals above: the scope check comes before any write.
    EXPECT_TRUE(memory->items().empty());
    EXPECT_TRUE(std::filesystem::exists(anthropic_cache));

    // An invalid key: the store's sentence, and the cache stays.
    EXPECT_EQ(refused("save_ai_api_key", {{"apiKey", "sk ant"}, {"expectedScope", "anthropic"}}),
              "Enter a nonempty API key without spaces or control characters.");
    EXPECT_TRUE(std::filesystem::exists(anthropic_cache));

    // Surrounding whitespace is trimmed, so " sk-ant \n" is stored as "sk-ant", whereas the inner
    // space of "sk ant" was refused.
    EXPECT_TRUE(ok("save_ai_api_key", {{"apiKey", " sk-ant \n"}, {"expectedScope", "anthropic"}}).is_null());
    EXPECT_EQ(item("com.velmoquint.ai", "anthropic-"), "sk-ant");
    EXPECT_FALSE(std::filesystem::exists(anthropic_cache));
    // Only the saved scope loses its cached models.
    EXPECT_TRUE(std::filesystem::exists(openai_cache));

    // save_api_key is the OpenAI key whatever the route, and leaves every cache alone.
    const auto anthropic_again = plant_cache();
    EXPECT_TRUE(ok("save_api_key", {{"apiKey", "sk-openai"}}).is_null());
    EXPECT_EQ(item("com.velmoquint.openai", ""), "sk-openai");
    EXPECT_TRUE(std::filesystem::exists(anthropic_again));

    EXPECT_TRUE(ok("remove_ai_api_key", {{"expectedScope", "anthropic"}}).is_null());
    EXPECT_EQ(item("com.velmoquint.ai", "anthropic-"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(anthropic_again));
    EXPECT_TRUE(ok("remove_api_key").is_null());
    EXPECT_EQ(item("com.velmoquint.openai", ""), std::nullopt);
}

TEST_F(CredentialCommands, ACustomScopeFollowsAddressAndProtocol) {
    use_route(
        {{"provider", "custom"}, {"custom_base_url", "http://127.0.0.1:8080/v1"}, {"custom_protocol", "responses"}});
    const std::string first = ok("get_ai_credential_status")["scope"];
    // The prefix has 7 characters, so the whole scope has 71.
    EXPECT_EQ(first.size(), std::string("custom-").size() + 64);
    EXPECT_TRUE(first.starts_with("custom-"));
    use_route({{"custom_protocol", "chat_completions"}});
    const std::string second = ok("get_ai_credential_status")["scope"];
    // Only the port differs, 8080 to 8081, and that alone must give another scope.
    use_route({{"custom_base_url", "http://127.0.0.1:8081/v1"}});
    const std::string third = ok("get_ai_credential_status")["scope"];
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    // The provider is still custom, but this scope names the previous address, so it is as stale
    // as another provider's.
    EXPECT_EQ(refused("save_ai_api_key", {{"apiKey", "sk-c"}, {"expectedScope", second}}),
              "The AI connection changed. Reload its status in your keyring before saving a key.");
    EXPECT_TRUE(ok("save_ai_api_key", {{"apiKey", "sk-c"}, {"expectedScope", third}}).is_null());
    EXPECT_EQ(ok("get_ai_credential_status")["configured"], true);
}

TEST_F(CredentialCommands, WorkThatFailsOutrightAnswersEachCommandsOwnSentence) {
    use_route({{"provider", "anthropic"}});
    struct Case {
        const char* command;
        Json args;
        Operation throws;
        const char* text;
    };
    // The expected scopes match the route set above; otherwise the scope check would refuse before
    // the keyring is reached.
    const Case cases[] = {
        {"get_ai_credential_status", Json::object(), Operation::Read, "Could not check your keyring status"},
        {"save_ai_api_key",
         {{"apiKey", "sk-a"}, {"expectedScope", "anthropic"}},
         Operation::Write,
         "Could not save the key to your keyring"},
        {"remove_ai_api_key", {{"expectedScope", "anthropic"}}, Operation::Remove, "Could not remove the saved key"},
        {"get_credential_status", Json::object(), Operation::Read, "Could not check your keyring status"},
        {"save_api_key", {{"apiKey", "sk-a"}}, Operation::Write, "Could not save the key to your keyring"},
        {"remove_api_key", Json::object(), Operation::Remove, "Could not remove the saved key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Armed again for each command, with the one operation that command is expected to reach.
        secrets->throw_next(c.throws);
        EXPECT_EQ(refused(c.command, c.args), c.text);
    }
    // The migration reads the keyring only when the database still holds a key.
    raw_sql("UPDATE user_settings SET openai_api_key='sk-old'");
    secrets->throw_next(Operation::Read);
    EXPECT_EQ(refused("retry_credential_migration"), "Could not retry your keyring migration");
}

}  // namespace
}  // namespace quorla::app

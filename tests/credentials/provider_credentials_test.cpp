#include "credentials/provider_credentials.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/fakes/memory_secret_store.h"
#include "platform/fakes/scripted_secret_store.h"
#include "support/temp_dir.h"

namespace quorla::credentials {
namespace {

using Operation = platform::ScriptedSecretStore::Operation;

constexpr const char* kInvalidKey = "Enter a nonempty API key without spaces or control characters.";

ai::AiRoute anthropic_route() {
    ai::AiRoute route;
    route.provider = ai::Provider::Anthropic;
    route.protocol = ai::Protocol::AnthropicMessages;
    return route;
}

ai::AiRoute custom_route(std::string base_url) {
    ai::AiRoute route;
    route.provider = ai::Provider::Custom;
    route.protocol = ai::Protocol::ChatCompletions;
    route.base_url = std::move(base_url);
    return route;
}

class ProviderCredentialsTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::MemorySecretStore> memory = std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<platform::ScriptedSecretStore> secrets = std::make_shared<platform::ScriptedSecretStore>(memory);
    testing::TempDir temp;
    ProviderCredentials store{secrets, temp.path()};
    std::string stored(const ai::AiRoute& route) {
        return memory->read("com.velmoquint.ai", route.credential_scope() + "-" + data_dir_account(temp.path()))
            .value()
            .value_or("<absent>");
    }
};

TEST_F(ProviderCredentialsTest, SaveTrimsAndValidatesTheKey) {
    struct Case {
        const char* name;
        std::string key;
        const char* stored;  // null: refused
    };
    const std::string max(4096, 'k');
    const Case cases[] = {
        {"pasted with blanks", " sk-ant-abc\n", "sk-ant-abc"},
        {"4,096 bytes", max, max.c_str()},
        {"4,097 bytes", max + "k", nullptr},
        {"4,096 bytes after trimming", "\t" + max + " ", max.c_str()},
        {"empty", "", nullptr},
        {"only white space", " \u00a0\n", nullptr},
        {"inner space", "sk-ant abc", nullptr},
        {"inner tab", "sk-ant\tabc", nullptr},
        {"no-break space", "sk-ant\u00a0abc", nullptr},
        {"line separator", "sk-ant\u2028abc", nullptr},
        {"delete character",
         "sk-ant\x7f"
         "abc",
         nullptr},
        {"C1 control", "sk-ant\u0085abc", nullptr},
    };
    const auto route = anthropic_route();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.remove(route));
        const auto before = store.version();
        auto saved = store.save(route, c.key);
        if (c.stored) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_EQ(stored(route), c.stored);
            EXPECT_EQ(store.version(), before + 1);
            EXPECT_EQ(store.read(route).value().key, c.stored);
        } else {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error(), kInvalidKey);
            // A refused key changes nothing, not even the counter.
            EXPECT_EQ(stored(route), "<absent>");
            EXPECT_EQ(store.version(), before);
        }
    }
}

TEST_F(ProviderCredentialsTest, ScopesAreSeparateItemsAndOneCounterCoversThemAll) {
    const auto anthropic = anthropic_route();
    const auto custom = custom_route("http://127.0.0.1:9/v1");
    ASSERT_TRUE(store.save(anthropic, "sk-ant-1"));
    ASSERT_TRUE(store.save(anthropic, "sk-ant-2"));  // replaces, no duplicate
    ASSERT_TRUE(store.save(custom, "sk-custom"));
    EXPECT_EQ(memory->items().size(), 2u);
    EXPECT_EQ(stored(anthropic), "sk-ant-2");

    auto read = store.read(anthropic);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->key, "sk-ant-2");
    EXPECT_EQ(read->version, 3u);
    EXPECT_EQ(store.status(custom), (CredentialStatus{true, false, std::nullopt}));

    ASSERT_TRUE(store.remove(custom));
    EXPECT_EQ(store.version(), 4u);
    EXPECT_EQ(stored(anthropic), "sk-ant-2");
    // Removing what is not there succeeds and still raises the counter.
    ASSERT_TRUE(store.remove(custom));
    EXPECT_EQ(store.version(), 5u);
}

TEST_F(ProviderCredentialsTest, MissingKeysDependOnTheProvider) {
    auto anthropic = store.read(anthropic_route());
    ASSERT_FALSE(anthropic);
    EXPECT_EQ(anthropic.error(), "Save this provider's API key in AI Summary settings first.");
    EXPECT_EQ(store.status(anthropic_route()), (CredentialStatus{false, false, std::nullopt}));

    // A custom endpoint may work without a key.
    ASSERT_TRUE(store.save(anthropic_route(), "sk-ant"));
    auto custom = store.read(custom_route("http://127.0.0.1:9/v1"));
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->key, "");
    EXPECT_EQ(custom->version, 1u);
    EXPECT_EQ(store.status(custom_route("http://127.0.0.1:9/v1")), (CredentialStatus{false, false, std::nullopt}));
}

TEST_F(ProviderCredentialsTest, KeyringFailuresReachTheCallerAndStillRaiseTheCounter) {
    const std::string access_failed =
        "Keyring access failed (code 2). Unlock your login keyring and allow Quorla access, then retry in Settings. "
        "Cloud summaries are unavailable until access succeeds.";
    const auto route = anthropic_route();

    secrets->fail_next(Operation::Write, 2);
    EXPECT_EQ(store.save(route, "sk-ant").error(), access_failed);
    EXPECT_EQ(store.version(), 1u);

    // Written, but something else came back.
    secrets->read_back_next("sk-other");
    EXPECT_EQ(store.save(route, "sk-ant").error(), "Your keyring could not verify the saved key.");
    EXPECT_EQ(store.version(), 2u);

    secrets->fail_next(Operation::Remove, 2);
    EXPECT_EQ(store.remove(route).error(), access_failed);
    EXPECT_EQ(store.version(), 3u);

    secrets->fail_next(Operation::Read, 2);
    EXPECT_EQ(store.read(route).error(), access_failed);
    secrets->fail_next(Operation::Read, 2);
    EXPECT_EQ(store.status(route), (CredentialStatus{false, false, access_failed}));

    // An item that is not text: not configured, and saving over it repairs it.
    ASSERT_TRUE(memory->write("com.velmoquint.ai", "anthropic-" + data_dir_account(temp.path()), "\xc3\x28"));
    const std::string invalid = "The entry in your keyring is invalid. Replace the key in Settings.";
    EXPECT_EQ(store.status(route), (CredentialStatus{false, false, invalid}));
    EXPECT_EQ(store.read(route).error(), invalid);
    ASSERT_TRUE(store.save(route, "sk-ant"));
    EXPECT_EQ(store.read(route).value().key, "sk-ant");
}

}  // namespace
}  // namespace quorla::credentials

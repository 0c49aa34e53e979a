// One behaviour suite for every secret store: the in-memory fake must answer as the Secret
// Service does, so tests built on the fake stay honest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "core/ids.h"
#include "platform/fakes/memory_secret_store.h"
#include "platform/linux/libsecret_secret_store.h"
#include "support/keyring_session.h"

namespace quorla::platform {
namespace {

struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<SecretStore>()> make;
    // Locks or unlocks the store as a desktop locks its keyring.
    std::function<void(SecretStore&, bool)> set_locked;
};

// The libsecret store's keyring is the test process's private gnome-keyring.
void set_keyring_locked(SecretStore&, bool locked) {
    const auto& session = testing::KeyringSession::shared();
    ASSERT_EQ(locked ? session.lock() : session.unlock(), "");
}

class SecretStoreBehaviour : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        if (std::string(GetParam().name) == "libsecret") {
            const auto& session = testing::KeyringSession::shared();
            ASSERT_EQ(session.error(), "");
        }
        store = GetParam().make();
    }

    std::unique_ptr<SecretStore> store;
    // A fresh address per test: the keyring outlives a test within the process.
    const std::string service = "com.velmoquint.test";
    const std::string account = "account-" + new_uuid_v4();
};

TEST_P(SecretStoreBehaviour, AbsentItemReadsAsNoneAndDeletesWithoutError) {
    auto read = store->read(service, account);
    ASSERT_TRUE(read) << read.error().code;
    EXPECT_EQ(*read, std::nullopt);
    EXPECT_TRUE(store->remove(service, account));
}

TEST_P(SecretStoreBehaviour, WriteReplaceAndDelete) {
    ASSERT_TRUE(store->write(service, account, "sk-first"));
    EXPECT_EQ(store->read(service, account).value(), "sk-first");
    // A second write replaces the bytes; there is no duplicate item.
    ASSERT_TRUE(store->write(service, account, "sk-second"));
    EXPECT_EQ(store->read(service, account).value(), "sk-second");
    // The address is both attributes: the same account under another service is another item.
    EXPECT_EQ(store->read("com.velmoquint.other", account).value(), std::nullopt);
    ASSERT_TRUE(store->remove(service, account));
    EXPECT_EQ(store->read(service, account).value(), std::nullopt);
}

TEST_P(SecretStoreBehaviour, BytesThatAreNotTextComeBackUnchanged) {
    const std::string bytes("\xff\xfe\x00k\x80", 5);
    ASSERT_TRUE(store->write(service, account, bytes));
    EXPECT_EQ(store->read(service, account).value(), bytes);
    ASSERT_TRUE(store->remove(service, account));
}

// A locked keyring is not an empty one: an item that stays locked (its unlock prompt dismissed)
// can be neither read, replaced nor deleted, and each says so with the "is locked" code. It is
// still there, unchanged, once the keyring is unlocked.
TEST_P(SecretStoreBehaviour, LockedItemsAreRefusedNotTakenForAbsent) {
    ASSERT_TRUE(store->write(service, account, "sk-kept"));
    GetParam().set_locked(*store, true);
    const SecretStoreError is_locked{2};
    EXPECT_EQ(store->read(service, account), std::unexpected(is_locked));
    EXPECT_EQ(store->write(service, account, "sk-other"), std::unexpected(is_locked));
    EXPECT_EQ(store->remove(service, account), std::unexpected(is_locked));
    // Nothing at an address is still nothing.
    EXPECT_EQ(store->read(service, "absent-" + account).value(), std::nullopt);
    EXPECT_TRUE(store->remove(service, "absent-" + account));

    GetParam().set_locked(*store, false);
    EXPECT_EQ(store->read(service, account).value(), "sk-kept");
    ASSERT_TRUE(store->remove(service, account));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, SecretStoreBehaviour,
    ::testing::Values(
        StoreKind{"memory", [] { return std::unique_ptr<SecretStore>(std::make_unique<MemorySecretStore>()); },
                  [](SecretStore& store, bool locked) { dynamic_cast<MemorySecretStore&>(store).set_locked(locked); }},
        StoreKind{"libsecret", [] { return make_libsecret_secret_store(); }, set_keyring_locked}),
    [](const auto& info) { return std::string(info.param.name); });

// The real keyring only: what other programs and the desktop do to it.
class LibsecretKeyring : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(session.error(), ""); }

    // Every item at the address as the desktop's own secret-tool lists them, unlocked: one
    // "<schema name>=<secret>" per item, sorted.
    std::vector<std::string> items_at() {
        FILE* pipe = ::popen(
            ("secret-tool search --all service " + service + " account " + account + " 2>/dev/null").c_str(), "r");
        std::string out;
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
        // Each item is a block that starts with "[/path]" and holds "secret = " and "schema = ".
        std::vector<std::pair<std::string, std::string>> blocks;
        std::size_t at = 0;
        for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = out.substr(at, end - at);
            if (line.starts_with("[/")) blocks.emplace_back("(none)", "");
            else if (blocks.empty()) continue;
            else if (line.starts_with("schema = ")) blocks.back().first = line.substr(9);
            else if (line.starts_with("secret = ")) blocks.back().second = line.substr(9);
        }
        std::vector<std::string> items;
        for (const auto& [schema, secret] : blocks) items.push_back(schema + "=" + secret);
        std::sort(items.begin(), items.end());
        return items;
    }
    // An item of another program at the same address: same attributes, another schema name.
    void store_foreign(const std::string& secret) {
        FILE* pipe = ::popen(("secret-tool store --label=Other service " + service + " account " + account +
                              " xdg:schema org.example.Other")
                                 .c_str(),
                             "w");
        std::fputs(secret.c_str(), pipe);
        ASSERT_EQ(::pclose(pipe), 0);
    }

    const testing::KeyringSession& session = testing::KeyringSession::shared();
    std::unique_ptr<SecretStore> store = make_libsecret_secret_store();
    const std::string service = "com.velmoquint.test";
    const std::string account = "account-" + new_uuid_v4();
};

TEST_F(LibsecretKeyring, AnItemOfAnotherProgramAtTheAddressIsReadReplacedAndDeleted) {
    store_foreign("sk-foreign");
    ASSERT_EQ(items_at(), (std::vector<std::string>{"org.example.Other=sk-foreign"}));
    EXPECT_EQ(store->read(service, account).value(), "sk-foreign");

    // A save leaves exactly one item, ours, holding the saved key.
    ASSERT_TRUE(store->write(service, account, "sk-saved"));
    EXPECT_EQ(items_at(), (std::vector<std::string>{"com.velmoquint.Secret=sk-saved"}));
    EXPECT_EQ(store->read(service, account).value(), "sk-saved");

    // Beside our own item, too.
    store_foreign("sk-foreign-2");
    ASSERT_TRUE(store->write(service, account, "sk-saved-2"));
    EXPECT_EQ(items_at(), (std::vector<std::string>{"com.velmoquint.Secret=sk-saved-2"}));

    store_foreign("sk-foreign-3");
    ASSERT_TRUE(store->remove(service, account));
    EXPECT_EQ(items_at(), std::vector<std::string>{});
    EXPECT_EQ(store->read(service, account).value(), std::nullopt);
}

TEST_F(LibsecretKeyring, ARestartedDaemonIsReachedAgain) {
    ASSERT_TRUE(store->write(service, account, "sk-before"));
    ASSERT_EQ(session.replace_daemon(), "");
    // The first call after the restart meets the old daemon's connection; it reconnects.
    EXPECT_EQ(store->read(service, account).value(), "sk-before");
    ASSERT_TRUE(store->write(service, account, "sk-after"));
    ASSERT_EQ(session.replace_daemon(), "");
    ASSERT_TRUE(store->remove(service, account));
    EXPECT_EQ(items_at(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorla::platform

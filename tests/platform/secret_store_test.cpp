// One behaviour suite for every secret store: the in-memory fake must answer as the Secret
// Service does, so tests built on the fake stay honest.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/ids.h"
#include "platform/fakes/memory_secret_store.h"
#include "platform/linux/libsecret_secret_store.h"
#include "support/keyring_session.h"

namespace quorla::platform {
namespace {

struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<SecretStore>()> make;
};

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

INSTANTIATE_TEST_SUITE_P(
    Stores, SecretStoreBehaviour,
    ::testing::Values(StoreKind{"memory", [] { return std::unique_ptr<SecretStore>(std::make_unique<MemorySecretStore>()); }},
                      StoreKind{"libsecret", [] { return make_libsecret_secret_store(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorla::platform

#include "credentials/keychain_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "core/ids.h"
#include "credentials/provider_credentials.h"
#include "platform/fakes/memory_secret_store.h"
#include "platform/fakes/scripted_secret_store.h"
#include "platform/linux/libsecret_secret_store.h"
#include "support/keyring_session.h"
#include "support/temp_dir.h"

namespace quorla::credentials {
namespace {

using platform::ScriptedSecretStore;

const std::string kAccessFailed5 =
    "Keyring access failed (code 5). Unlock your login keyring and allow Quorla access, then retry in Settings. "
    "Cloud summaries are unavailable until access succeeds.";

// Output of a shell command, or the empty text when it fails.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    return ::pclose(pipe) == 0 ? out : std::string();
}

TEST(KeychainStore, AddressesAreBoundToTheDataFolder) {
    testing::TempDir temp;
    std::filesystem::create_directories(temp / "real" / "data");
    std::filesystem::create_directories(temp / "other");
    std::filesystem::create_directory_symlink(temp / "real" / "data", temp / "link");
    const std::string hex = sha256_hex(std::filesystem::canonical(temp / "real" / "data").string());

    const auto openai = KeychainStore::for_data_dir(temp / "real" / "data");
    EXPECT_EQ(openai.service, "com.velmoquint.openai");
    EXPECT_EQ(openai.account, "openai-" + hex);
    const auto anthropic = KeychainStore::for_ai_scope(temp / "real" / "data", "anthropic");
    EXPECT_EQ(anthropic.service, "com.velmoquint.ai");
    EXPECT_EQ(anthropic.account, "anthropic-openai-" + hex);
    const auto relay =
        KeychainStore::for_work_follow_ups(temp / "real" / "data", "0b5e3f52-3d5c-4c8e-9f63-2d1f0c7a9b10");
    EXPECT_EQ(relay.service, "com.velmoquint.work-follow-ups");
    EXPECT_EQ(relay.account, "openai-" + hex + "-0b5e3f52-3d5c-4c8e-9f63-2d1f0c7a9b10");

    // A link and a relative detour reach the same items; another folder gets others.
    EXPECT_EQ(KeychainStore::for_ai_scope(temp / "link", "anthropic"), anthropic);
    EXPECT_EQ(KeychainStore::for_data_dir(temp / "real" / "data" / ".." / "data"), openai);
    EXPECT_NE(KeychainStore::for_ai_scope(temp / "other", "anthropic").account, anthropic.account);
    // A folder that does not exist is hashed as written.
    EXPECT_EQ(KeychainStore::for_data_dir(temp / "missing" / ".." / "x").account,
              "openai-" + sha256_hex((temp / "missing" / ".." / "x").string()));
}

TEST(KeychainStore, FailuresAndBytesThatAreNotTextBecomeSentences) {
    auto memory = std::make_shared<platform::MemorySecretStore>();
    ScriptedSecretStore secrets(memory);
    const KeychainStore item{"com.velmoquint.ai", "anthropic-openai-00"};

    EXPECT_EQ(item.read(secrets).value(), std::nullopt);
    ASSERT_TRUE(item.write(secrets, std::string("sk-\xff\xfe", 5)));
    EXPECT_EQ(item.read(secrets).error(), "The entry in your keyring is invalid. Replace the key in Settings.");

    secrets.fail_next(ScriptedSecretStore::Operation::Read, 5);
    EXPECT_EQ(item.read(secrets).error(), kAccessFailed5);
    secrets.fail_next(ScriptedSecretStore::Operation::Write, 5);
    EXPECT_EQ(item.write(secrets, "sk-new").error(), kAccessFailed5);
    secrets.fail_next(ScriptedSecretStore::Operation::Remove, -2);
    EXPECT_EQ(item.remove(secrets).error(),
              "Keyring access failed (code -2). Unlock your login keyring and allow Quorla access, then retry in "
              "Settings. Cloud summaries are unavailable until access succeeds.");

    // A keyring that is not there, or that does not answer, is not a locked one.
    using platform::SecretFailure;
    secrets.fail_next(ScriptedSecretStore::Operation::Read, {2, SecretFailure::NoService});
    EXPECT_EQ(item.read(secrets).error(),
              "No keyring service answers. Start your desktop's keyring, then retry in Settings. Cloud summaries are "
              "unavailable until access succeeds.");
    secrets.fail_next(ScriptedSecretStore::Operation::Write, {24, SecretFailure::NotResponding});
    EXPECT_EQ(item.write(secrets, "sk-new").error(),
              "The keyring service does not respond. Restart your desktop's keyring or log in again, then retry in "
              "Settings. Cloud summaries are unavailable until access succeeds.");
}

// The item a user finds with the desktop's own tool: the account made of the scope and the
// digest of the folder's real path, which Python computes here independently.
TEST(KeychainStore, SavedKeyIsFoundBySecretToolUnderTheFolderAccount) {
    const auto& session = testing::KeyringSession::shared();
    ASSERT_EQ(session.error(), "");
    testing::TempDir temp;
    std::filesystem::create_directories(temp / "data");
    std::filesystem::create_directory_symlink(temp / "data", temp / "via-link");

    ProviderCredentials store(platform::make_libsecret_secret_store(), temp / "via-link");
    ai::AiRoute route;
    route.provider = ai::Provider::Anthropic;
    route.protocol = ai::Protocol::AnthropicMessages;
    const std::string key = "sk-ant-" + new_uuid_v4();
    ASSERT_TRUE(store.save(route, key));

    const std::string hex = command_output(
        "python3 -c 'import hashlib,os,sys; print(hashlib.sha256(os.path.realpath(sys.argv[1]).encode()).hexdigest(), "
        "end=\"\")' '" +
        (temp / "via-link").string() + "'");
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_EQ(command_output("secret-tool lookup service com.velmoquint.ai account anthropic-openai-" + hex), key);
    ASSERT_TRUE(store.remove(route));
    EXPECT_EQ(command_output("secret-tool lookup service com.velmoquint.ai account anthropic-openai-" + hex), "");
}

}  // namespace
}  // namespace quorla::credentials

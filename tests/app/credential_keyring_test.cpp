// The key stores in the running program with the real keyring: the test host started inside a
// private session bus with gnome-keyring, driven over its HTTP command route. Keys must end up
// in the keyring and nowhere else: not in the database or its journal, not in the catalogue
// cache, not in the keyring's own file, not in anything the program prints.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "core/http_client.h"
#include "core/json.h"
#include "data/repository.h"
#include "data/sqlite.h"
#include "app/host_process.h"
#include "desktop_support/child_process.h"
#include "support/keyring_session.h"
#include "support/mock_provider.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/sanitizer.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file under `folder` whose bytes hold `needle`.
std::vector<std::string> files_holding(const std::filesystem::path& folder, std::string_view needle) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file() && file_bytes(entry.path()).find(needle) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

using Host = testing::HostProcess;

constexpr const char* kLegacyKey = "sk-legacy-7d2f0c4e9a1b46e3b85c2d9f0e4a7b13";

// A database as an older version left it: the OpenAI key in plain text in the settings row.
void seed_legacy_key(const std::filesystem::path& data_dir, const std::string& key) {
    std::filesystem::create_directories(data_dir);
    ASSERT_TRUE(data::Repository::open(data_dir / "velmo_quint.db"));
    auto db = data::sqlite::Database::open((data_dir / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->prepare("UPDATE user_settings SET openai_api_key=?1")->bind(1, std::string_view(key)).run());
}

TEST(CredentialKeyring, KeysReachTheKeyringAndNothingElse) {
    const auto& session = testing::KeyringSession::shared();
    ASSERT_EQ(session.error(), "");
    quorla::testing::TempDir temp;
    const auto data_dir = temp / "data";
    seed_legacy_key(data_dir, std::string("  ") + kLegacyKey + "  ");

    auto host = Host::start(data_dir, session.environment());
    ASSERT_TRUE(host) << host.error();
    // The start-up migration runs on its own; the status waits for it on the store's lock.
    Result<Json> status;
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            status = (*host)->invoke("get_credential_status");
            return status && (*status)["migration_pending"] == false;
        },
        20s, [&] { return status ? to_compact_json(*status) : std::string(status.error()); }, 20ms));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(to_compact_json(*status), R"({"configured":true,"migration_pending":false,"error":null})");

    const std::string openai_key = "sk-proj-51c0e9a3f7d24b8e96a0c4d2e1b7f385";
    const std::string anthropic_key = "sk-ant-0f3e7a9c2b4d4e61a8c5d7e9f1b3a2c4";
    ASSERT_TRUE((*host)->invoke("save_api_key", {{"apiKey", openai_key}}));
    auto settings = (*host)->invoke("get_settings");
    ASSERT_TRUE(settings);
    (*settings)["ai"]["provider"] = "anthropic";
    ASSERT_TRUE((*host)->invoke("update_settings", {{"settings", *settings}}));
    auto anthropic = (*host)->invoke("get_ai_credential_status");
    ASSERT_TRUE(anthropic) << anthropic.error();
    EXPECT_EQ(to_compact_json(*anthropic),
              R"({"configured":false,"migration_pending":false,"error":null,"scope":"anthropic"})");
    ASSERT_TRUE((*host)->invoke("save_ai_api_key", {{"apiKey", anthropic_key}, {"expectedScope", "anthropic"}}));

    // A model-list refresh from a custom endpoint: the key travels in the request and the list
    // lands in the catalogue cache.
    quorla::testing::MockProvider mock;
    const std::string custom_key = "sk-custom-93b1d7e2a4c84f0b9e6d1a3c5f7b2e80";
    (*settings)["ai"]["provider"] = "custom";
    (*settings)["ai"]["custom_base_url"] = mock.base_url();
    (*settings)["ai"]["custom_model"] = "mock-model-a";
    ASSERT_TRUE((*host)->invoke("update_settings", {{"settings", *settings}}));
    auto custom = (*host)->invoke("get_ai_credential_status");
    ASSERT_TRUE(custom) << custom.error();
    ASSERT_TRUE((*host)->invoke("save_ai_api_key", {{"apiKey", custom_key}, {"expectedScope", (*custom)["scope"]}}));
    auto models = (*host)->invoke("list_summary_models", {{"force", true}});
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ((*models)["models"].size(), 2u) << *models;
    ASSERT_EQ(mock.requests().size(), 1u);
    EXPECT_EQ(mock.requests()[0].header("Authorization"), "Bearer " + custom_key);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir / "model-catalogs"), {}), 1);
    const std::string printed = (*host)->stop();

    for (const std::string& key : {std::string(kLegacyKey), openai_key, anthropic_key, custom_key}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(files_holding(data_dir, key), std::vector<std::string>{});
        EXPECT_EQ(files_holding(session.keyring_dir(), key), std::vector<std::string>{});
        EXPECT_EQ(printed.find(key), std::string::npos);
    }
}

// The desktop's keyring daemon restarts while the program runs: the next call reaches the new
// daemon instead of failing until the program itself restarts.
TEST(CredentialKeyring, ARestartedKeyringDaemonIsReachedWithoutRestartingTheProgram) {
    const auto& session = testing::KeyringSession::shared();
    ASSERT_EQ(session.error(), "");
    quorla::testing::TempDir temp;
    const auto data_dir = temp / "data";
    auto host = Host::start(data_dir, session.environment());
    ASSERT_TRUE(host) << host.error();
    const std::string key = "sk-proj-2e9c4a7f1b3d4c8e9f0a6b5d7c1e3f24";
    ASSERT_TRUE((*host)->invoke("save_api_key", {{"apiKey", key}}));

    ASSERT_EQ(session.replace_daemon(), "");
    auto status = (*host)->invoke("get_credential_status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(to_compact_json(*status), R"({"configured":true,"migration_pending":false,"error":null})");

    ASSERT_EQ(session.replace_daemon(), "");
    ASSERT_TRUE((*host)->invoke("remove_api_key"));
    status = (*host)->invoke("get_credential_status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(to_compact_json(*status), R"({"configured":false,"migration_pending":false,"error":null})");
    const std::string printed = (*host)->stop();
    EXPECT_EQ(printed.find(key), std::string::npos);
    EXPECT_EQ(files_holding(data_dir, key), std::vector<std::string>{});
}

TEST(CredentialKeyring, WithoutASecretServiceNothingIsStoredAnywhere) {
    quorla::testing::TempDir temp;
    const auto data_dir = temp / "data";
    std::filesystem::create_directories(temp / "xdg-data");
    // A bus that is not there: a live bus would start gnome-keyring through activation.
    auto host = Host::start(data_dir, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (temp / "no-bus").string()},
                                       {"XDG_DATA_HOME", (temp / "xdg-data").string()}});
    ASSERT_TRUE(host) << host.error();
    // No keyring to unlock: the sentence says that none answers.
    const std::string no_keyring =
        "No keyring service answers. Start your desktop's keyring, then retry in Settings. Cloud summaries are "
        "unavailable until access succeeds.";

    auto status = (*host)->invoke("get_credential_status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["configured"], false);
    EXPECT_EQ((*status)["error"], no_keyring) << *status;
    auto saved = (*host)->invoke("save_api_key", {{"apiKey", "sk-proj-nowhere-to-go"}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), no_keyring);
    const std::string printed = (*host)->stop();

    EXPECT_EQ(files_holding(temp.path(), "sk-proj-nowhere-to-go"), std::vector<std::string>{});
    EXPECT_EQ(printed.find("sk-proj-nowhere-to-go"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(temp / "xdg-data" / "keyrings"));
}

}  // namespace
}  // namespace quorla::app

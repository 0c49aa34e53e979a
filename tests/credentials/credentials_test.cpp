/*
 * Runs the key store against a real database file in a temporary folder and an in-memory keyring
 * behind a scripted wrapper that counts calls and injects failures. A test typically plants an old
 * plaintext key in the settings row, calls migrate, save or remove, and then checks the keyring,
 * the row, the status and the version counter. The checks read the keyring and the row by side
 * paths, past the object under test, so they neither disturb the call counts nor depend on its own
 * reports.
 */
#include "credentials/credentials.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "credentials/provider_credentials.h"
#include "data/repository.h"
#include "data/sqlite.h"
#include "platform/fakes/memory_secret_store.h"
#include "platform/fakes/scripted_secret_store.h"
#include "support/temp_dir.h"

namespace quorla::credentials {
namespace {

using Operation = platform::ScriptedSecretStore::Operation;

// Also searched for as raw bytes in the database files, so it has to be distinctive enough not to
// occur there by chance.
constexpr const char* kKey = "sk-proj-4c1f9e2ab7d04d55a3c8e61f0b9d7a21";
// The status text while an old key sits in the settings row and no migration attempt has failed
// yet.
constexpr const char* kAwaiting =
    "An existing key is awaiting migration. Retry your keyring migration below; it will not be used from SQLite.";

// A file that cannot be opened yields an empty string, so an absent -wal or -shm file counts as
// holding no key.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Members are initialized in declaration order and destroyed in reverse: temp comes first because
// the database and the account name derive from its path, and memory and secrets come before the
// credentials that use them.
class CredentialsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may dereference
    // repository without checking it.
    void SetUp() override {
        auto opened = data::Repository::open(db_path());
        ASSERT_TRUE(opened) << opened.error();
        repository = std::move(*opened);
    }

    std::filesystem::path db_path() const { return temp / "velmo_quint.db"; }
    // A second connection, as the bridge process or an older version would open the file.
    data::sqlite::Database raw() {
        // The flags ask for read and write but not creation, so the repository must have made the
        // file already.
        auto db = data::sqlite::Database::open(db_path().string(), SQLITE_OPEN_READWRITE);
        EXPECT_TRUE(db) << db.error();
        return std::move(*db);
    }
    // Puts the key into the row as given, untrimmed, and leaves credential_cleanup_pending as it
    // was.
    void seed_legacy_key(const std::string& key) {
        auto db = raw();
        auto update = db.prepare("UPDATE user_settings SET openai_api_key=?1");
        ASSERT_TRUE(update);
        ASSERT_TRUE(update->bind(1, std::string_view(key)).run());
    }
    std::string settings_row() {
        auto db = raw();
        // Joins both columns into one text such as NULL|0. The coalesce is needed because joining
        // with an SQL NULL would make the whole result NULL.
        auto query = db.prepare(
            "SELECT coalesce(openai_api_key, 'NULL') || '|' || credential_cleanup_pending FROM user_settings");
        EXPECT_TRUE(query && *query->step());
        return query->column_text(0).value();
    }
    // Reads the in-memory store directly: going through secrets would raise the read count and
    // could use up a scripted answer.
    std::optional<std::string> keyring() {
        return memory->read("com.velmoquint.openai", data_dir_account(temp.path())).value();
    }
    // Searches bytes rather than rows, since a key set to NULL in SQL can survive in freed space
    // or in the write-ahead log.
    bool key_in_database_files(std::string_view key) {
        for (const char* suffix : {"", "-wal", "-shm"})
            if (file_bytes(db_path().string() + suffix).find(key) != std::string::npos) return true;
        return false;
    }

    testing::TempDir temp;
    std::unique_ptr<data::Repository> repository;
    std::shared_ptr<platform::MemorySecretStore> memory = std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<platform::ScriptedSecretStore> secrets = std::make_shared<platform::ScriptedSecretStore>(memory);
    Credentials credentials{secrets, KeychainStore::for_data_dir(temp.path())};
};

TEST_F(CredentialsTest, MigrationMovesTheTrimmedKeyAndLeavesNoCopyInTheDatabase) {
    seed_legacy_key(std::string("  ") + kKey + "  ");
    // The first flag turns true once a key is usable from the keyring, the second is true while a
    // migration is unfinished, and the last value is the standing error.
    EXPECT_EQ(credentials.status(*repository), (CredentialStatus{false, true, kAwaiting}));
    EXPECT_EQ(credentials.read_versioned(*repository).error(),
              "Finish your keyring migration in Settings before generating a cloud summary.");

    ASSERT_TRUE(credentials.migrate(*repository));
    EXPECT_EQ(keyring(), kKey);
    EXPECT_EQ(settings_row(), "NULL|0");
    EXPECT_EQ(credentials.version(), 1u);
    EXPECT_EQ(credentials.status(*repository), (CredentialStatus{true, false, std::nullopt}));
    EXPECT_FALSE(key_in_database_files(kKey));
    auto read = credentials.read_versioned(*repository);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->key, kKey);
    EXPECT_EQ(read->version, 1u);

    // Nothing left to do: no keyring call, no counter change.
    const auto reads = secrets->calls(Operation::Read);
    ASSERT_TRUE(credentials.migrate(*repository));
    EXPECT_EQ(secrets->calls(Operation::Read), reads);
    EXPECT_EQ(credentials.version(), 1u);
}

TEST_F(CredentialsTest, MigrationCases) {
    struct Case {
        const char* name;
        std::string legacy;
        std::optional<std::string> in_keyring;
        const char* error;  // null: succeeds
        std::optional<std::string> keyring_after;
        const char* row_after;
        std::size_t writes;
    };
    // The rows run in order on one fixture, and the last leaves sk-other in the keyring for the
    // steps after the loop. When the keys differ, neither is overwritten. That row has no
    // row_after because the expected text is built from its legacy key.
    const Case cases[] = {
        {"blank key is dropped without the keyring", " \t ", std::nullopt, nullptr, std::nullopt, "NULL|0", 0},
        {"same key already stored", kKey, kKey, nullptr, kKey, "NULL|0", 0},
        {"different key already stored", kKey, "sk-other",
         "Your keyring contains a different key. Save the key you want to keep in Settings, or remove the saved key, "
         "to "
         "finish migration.",
         "sk-other", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed_legacy_key(c.legacy);
        // Clears what the previous row left; it must also succeed when nothing is stored, as on
        // the first pass.
        ASSERT_TRUE(memory->remove("com.velmoquint.openai", data_dir_account(temp.path())));
        if (c.in_keyring) {
            ASSERT_TRUE(memory->write("com.velmoquint.openai", data_dir_account(temp.path()), *c.in_keyring));
        }
        // Counts and version carry over from row to row, so they are compared as differences. The
        // snapshots come after the setup.
        const auto reads = secrets->calls(Operation::Read);
        const auto writes = secrets->calls(Operation::Write);
        const auto version = credentials.version();

        auto migrated = credentials.migrate(*repository);
        // An attempt that finds an old key raises the version whether it succeeds or fails.
        EXPECT_EQ(credentials.version(), version + 1);
        EXPECT_EQ(secrets->calls(Operation::Write) - writes, c.writes);
        EXPECT_EQ(keyring(), c.keyring_after);
        if (c.error) {
            ASSERT_FALSE(migrated);
            EXPECT_EQ(migrated.error(), c.error);
            EXPECT_EQ(settings_row(), c.legacy + "|0");
            EXPECT_EQ(credentials.status(*repository), (CredentialStatus{false, true, c.error}));
        } else {
            ASSERT_TRUE(migrated) << migrated.error();
            EXPECT_EQ(settings_row(), c.row_after);
            // For a blank key the keyring must not even be read.
            if (c.legacy == " \t ") {
                EXPECT_EQ(secrets->calls(Operation::Read), reads);
            }
        }
    }
    // Saving in Settings ends the migration that a different key held up, dropping the old key.
    seed_legacy_key(kKey);
    ASSERT_FALSE(credentials.migrate(*repository));
    ASSERT_TRUE(credentials.save(*repository, "sk-chosen"));
    EXPECT_EQ(settings_row(), "NULL|0");
    EXPECT_EQ(keyring(), "sk-chosen");
    EXPECT_EQ(credentials.status(*repository), (CredentialStatus{true, false, std::nullopt}));
}

TEST_F(CredentialsTest, SaveRemoveCountersAndLastError) {
    // Shares the same secret store, which shows that the two version counters are independent.
    ProviderCredentials providers(secrets, temp.path());
    // A refused key still raises this store's counter, and not the provider store's.
    EXPECT_EQ(credentials.save(*repository, "sk bad").error(),
              "Enter a nonempty API key without spaces or control characters.");
    EXPECT_EQ(credentials.version(), 1u);
    EXPECT_EQ(providers.version(), 0u);
    EXPECT_EQ(keyring(), std::nullopt);
    EXPECT_EQ(credentials.status(*repository),
              (CredentialStatus{false, false, "Enter a nonempty API key without spaces or control characters."}));
    // Reading reports the absent key in its own words, not the standing error from the refused
    // save.
    EXPECT_EQ(credentials.read_versioned(*repository).error(),
              "OpenAI API key not configured. Save it to your keyring in Settings.");

    // White space around a key is trimmed, newlines included; the space inside sk bad was what got
    // it refused.
    ASSERT_TRUE(credentials.save(*repository, "\n sk-good \n"));
    EXPECT_EQ(keyring(), "sk-good");
    EXPECT_EQ(credentials.status(*repository), (CredentialStatus{true, false, std::nullopt}));

    // A mismatch on read-back is kept as the standing error although the keyring reads fine.
    secrets->read_back_next("sk-else");
    const char* unverified =
        "Your keyring could not verify the saved key. The previous database key has been retained for recovery.";
    EXPECT_EQ(credentials.save(*repository, "sk-next").error(), unverified);
    EXPECT_EQ(credentials.status(*repository), (CredentialStatus{true, false, unverified}));

    // A failed remove raises the counter and replaces the standing error; a later success clears it.
    secrets->fail_next(Operation::Remove, 4);
    const auto version = credentials.version();
    EXPECT_FALSE(credentials.remove(*repository));
    EXPECT_EQ(credentials.version(), version + 1);
    // The first 31 characters are exactly the sentence with the code; the text after it is left
    // unchecked.
    EXPECT_EQ(credentials.status(*repository).error.value().substr(0, 31), "Keyring access failed (code 4).");
    ASSERT_TRUE(credentials.remove(*repository));
    EXPECT_EQ(keyring(), std::nullopt);
    EXPECT_EQ(credentials.status(*repository), (CredentialStatus{false, false, std::nullopt}));
    // Two removals, one failed and one successful, each raise the version by one.
    EXPECT_EQ(credentials.version(), version + 2);
}

// Waits out the store's 5 s busy timeout once: the journal cannot be truncated under a reader.
TEST_F(CredentialsTest, AReaderOnAnotherConnectionDefersTheCleanupUntilRetried) {
    seed_legacy_key(kKey);
    auto bridge = raw();
    // BEGIN alone takes no read lock in SQLite; stepping the SELECT below starts the read and
    // holds it open.
    ASSERT_TRUE(bridge.execute("BEGIN"));
    auto reading = bridge.prepare("SELECT count(*) FROM user_settings");
    ASSERT_TRUE(reading && *reading->step());

    auto migrated = credentials.migrate(*repository);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(
        migrated.error(),
        "Your keyring migration cleanup failed: Another reader is holding the database journal. Close other Quorla "
        "clients and retry migration.");
    EXPECT_EQ(keyring(), kKey);
    // The key has already left the row and reached the keyring, and the 1 records that the cleanup
    // is still owed. Until it is done, status reports the migration as unfinished.
    EXPECT_EQ(settings_row(), "NULL|1");
    EXPECT_EQ(credentials.status(*repository), (CredentialStatus{false, true, migrated.error()}));

    // The statement is reset first because an unfinished SELECT would keep its read open past the
    // COMMIT.
    reading->reset();
    ASSERT_TRUE(bridge.execute("COMMIT"));
    // The row no longer holds a key, so the pending mark alone makes this call finish the cleanup.
    ASSERT_TRUE(credentials.migrate(*repository));
    EXPECT_EQ(settings_row(), "NULL|0");
    EXPECT_FALSE(key_in_database_files(kKey));
    EXPECT_EQ(credentials.status(*repository), (CredentialStatus{true, false, std::nullopt}));
}

}  // namespace
}  // namespace quorla::credentials

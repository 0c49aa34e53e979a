// Per-meeting cloud controls (bounds, JSON forms, revision-checked saves) and the clean-up of
// the legacy plain-text key, down to the bytes of the database files.

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "support/json_text.h"

namespace quorla::data::testing {
namespace {

using quorla::testing::read_json_text;

using ::testing::HasSubstr;

// Checks the cloud controls first as plain values, in their limits and JSON forms, and then
// through a store, where a save succeeds only with the revision last read. The last tests follow a
// key out of the settings in two steps: clearing the column marks a clean-up as pending, and
// finishing it compacts the files, empties the journal and drops the mark. They search the raw
// bytes of the database and its journal, because a query cannot show what freed space still holds.
constexpr const char* kTokensSentence = "Choose an output limit between 1,000 and 6,000 tokens.";
constexpr const char* kRequestsSentence = "Choose a request limit between 1 and 64 for this meeting.";
constexpr const char* kStale = "Cloud controls changed or the meeting was removed. Reload before saving.";
constexpr const char* kReaderBusy =
    "Another reader is holding the database journal. Close other Quorla clients and retry migration.";

TEST(CloudControls, ValidationChecksTheTokenLimitFirst) {
    struct Case {
        std::uint32_t tokens;
        std::uint32_t requests;
        const char* error;  // null when valid
    };
    // Both ends of each range are valid: 1000 and 6000 tokens, 1 and 64 requests. The pair 999/65
    // breaks both limits and must report the tokens.
    const Case cases[] = {
        {1000, 1, nullptr},         {6000, 64, nullptr},          {999, 1, kTokensSentence},
        {6001, 1, kTokensSentence}, {1000, 0, kRequestsSentence}, {1000, 65, kRequestsSentence},
        {999, 65, kTokensSentence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tokens << "/" << c.requests);
        MeetingCloudControls controls;
        controls.max_completion_tokens = c.tokens;
        controls.max_requests = c.requests;
        auto valid = controls.validate();
        if (c.error) {
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error(), c.error);
        } else {
            EXPECT_TRUE(valid);
        }
    }
}

TEST(CloudControls, JsonForms) {
    MeetingCloudControls controls{CloudMode::LocalOnly, false, 2000, 8, 42};
    EXPECT_EQ(
        to_compact_json(controls.serialize()),
        R"({"mode":"local_only","include_notes":false,"max_completion_tokens":2000,"max_requests":8,"revision":42})");

    struct Case {
        const char* json;
        const char* error_part;  // null when it reads
    };
    // The two accepted inputs read as the same value: an unknown key is ignored, and a missing
    // max_requests becomes 1, while a missing revision is an error. The array form needs exactly
    // five elements. 4294967296 is 2^32, one more than the 32-bit token field can hold.
    const Case cases[] = {
        {R"({"mode":"automatic","include_notes":true,"max_completion_tokens":3000,"revision":2,"extra":1})", nullptr},
        {R"(["automatic",true,3000,1,2])", nullptr},
        {R"({"mode":"automatic","include_notes":true,"max_completion_tokens":3000})", "revision"},
        {R"({"mode":"Automatic","include_notes":true,"max_completion_tokens":3000,"revision":2})", "unknown variant"},
        {R"({"mode":"manual","mode":"manual","include_notes":true,"max_completion_tokens":3000,"revision":2})",
         "duplicate"},
        {R"({"mode":"manual","include_notes":true,"max_completion_tokens":-1,"revision":2})", "max_completion_tokens"},
        {R"({"mode":"manual","include_notes":true,"max_completion_tokens":4294967296,"revision":2})",
         "max_completion_tokens"},
        {R"({"mode":"manual","include_notes":true,"max_completion_tokens":1000.5,"revision":2})",
         "max_completion_tokens"},
        {R"(["automatic",true,3000,2])", "length"},
        {R"(["automatic",true,3000,1,2,0])", "length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_json_text(c.json, meeting_cloud_controls_from_json);
        if (c.error_part) {
            ASSERT_FALSE(read);
            // Matches only the part of the message that names the cause, so the rest of the
            // wording may change.
            EXPECT_THAT(read.error(), HasSubstr(c.error_part));
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, (MeetingCloudControls{CloudMode::Automatic, true, 3000, 1, 2}));
        }
    }
}

class CloudTest : public StoreTest {
protected:
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        // The search for "weekly" after the compaction below finds this meeting, so its title has
        // to keep that word.
        ASSERT_TRUE(store->insert_session(make_session("m1", "2026-06-01T09:00:00+00:00"), false));
    }

    std::unique_ptr<Repository> store;
};

TEST_F(CloudTest, SavesNeedTheRevisionLastRead) {
    auto fresh = store->meeting_cloud_controls("m1");
    ASSERT_TRUE(fresh) << fresh.error();
    // Nothing is stored for the meeting yet; the read supplies the defaults instead of failing.
    EXPECT_EQ(*fresh, MeetingCloudControls{});
    EXPECT_EQ(fresh->max_completion_tokens, 6000u);

    auto edited = *fresh;
    edited.mode = CloudMode::Automatic;
    edited.max_requests = 3;
    auto saved = store->save_meeting_cloud_controls("m1", edited);
    ASSERT_TRUE(saved) << saved.error();
    // The save returns the controls with the raised revision, which the next save has to present.
    EXPECT_EQ(saved->revision, 1);
    EXPECT_EQ(*store->meeting_cloud_controls("m1"), *saved);

    // A second window still holding revision 0, an out-of-bounds value and a missing meeting
    // write nothing.
    auto other = *fresh;
    other.mode = CloudMode::LocalOnly;
    auto stale = store->save_meeting_cloud_controls("m1", other);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), kStale);
    // Starts from the current revision, so only the token limit can be the reason for the refusal.
    auto out_of_bounds = *saved;
    out_of_bounds.max_completion_tokens = 999;
    EXPECT_EQ(store->save_meeting_cloud_controls("m1", out_of_bounds).error(), kTokensSentence);
    EXPECT_EQ(*store->meeting_cloud_controls("m1"), *saved);

    // A save cannot tell a removed meeting from a changed revision and uses one sentence for both,
    // whereas a read names the missing meeting. The row count below shows that no controls were
    // left behind for the unknown id.
    auto missing = store->save_meeting_cloud_controls("gone", *fresh);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kStale);
    EXPECT_EQ(raw().value("SELECT count(*) FROM meeting_cloud_controls"), "1");
    EXPECT_EQ(store->meeting_cloud_controls("gone").error(), "Meeting no longer exists");
}

TEST_F(CloudTest, LocalOnlyDropsTheQueuedFollowUpAndDamagedModesReadManual) {
    raw().exec("INSERT INTO work_follow_up_events(id, session_id, timestamp) VALUES ('evt_1', 'm1', 'now')");
    MeetingCloudControls controls;
    controls.mode = CloudMode::LocalOnly;
    ASSERT_TRUE(store->save_meeting_cloud_controls("m1", controls));
    EXPECT_EQ(raw().value("SELECT count(*) FROM work_follow_up_events"), "0");

    auto db = raw();
    // Lets the update below store a mode the table's constraint would refuse. The setting belongs
    // to one connection, so both statements have to use the same one.
    db.exec("PRAGMA ignore_check_constraints=ON");
    db.exec("UPDATE meeting_cloud_controls SET mode='cloud'");
    auto read = store->meeting_cloud_controls("m1");
    ASSERT_TRUE(read) << read.error();
    // An unknown stored mode falls back to manual, so a damaged row neither fails the read nor
    // turns on automatic runs.
    EXPECT_EQ(read->mode, CloudMode::Manual);
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as empty, so a missing
// journal counts as holding no key.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LegacyKeyTest : public CloudTest {
protected:
    static constexpr const char* kKey = "sk-legacy-5f3a9c0e7b21d4468a9e0c3b1f7d2e65";

    // Both files are searched, because in write-ahead mode committed pages can sit in the journal
    // before they reach the database file.
    bool key_on_disk() {
        const std::string wal = db_path().string() + "-wal";
        return file_bytes(db_path()).find(kKey) != std::string::npos || file_bytes(wal).find(kKey) != std::string::npos;
    }
    std::string pending_flag() { return raw().value("SELECT credential_cleanup_pending FROM user_settings"); }
};

TEST_F(LegacyKeyTest, CleanupLeavesNoCopyOfTheKeyInTheFiles) {
    EXPECT_FALSE(*store->credential_migration_pending());
    {
        // As a version that did not overwrite deleted content left it: the key, and a stale
        // copy in the free space the settings row left behind when it outgrew its page.
        auto old_version = raw();
        // With secure_delete on, SQLite overwrites deleted content with zeros, and there would be
        // no stale copy for the clean-up to remove.
        old_version.exec("PRAGMA secure_delete=OFF");
        old_version.exec(std::string("UPDATE user_settings SET openai_api_key='") + kKey + "'");
        old_version.exec("UPDATE user_settings SET obsidian_vault_path=printf('%.8000c', 'v')");
        old_version.exec("UPDATE user_settings SET obsidian_vault_path=NULL");
    }
    EXPECT_EQ(*store->legacy_api_key(), kKey);
    // A key still in the column is enough to report the migration as pending, before any clean-up
    // has begun.
    EXPECT_TRUE(*store->credential_migration_pending());

    ASSERT_TRUE(store->clear_legacy_api_key());
    EXPECT_EQ(*store->legacy_api_key(), std::nullopt);
    // The stored mark records that the column is empty but the files are not yet done, so the
    // remaining step can still be found later.
    EXPECT_EQ(pending_flag(), "1");
    EXPECT_TRUE(*store->credential_migration_pending());
    EXPECT_TRUE(key_on_disk());  // clearing the column alone is not enough

    ASSERT_TRUE(store->finish_credential_cleanup());
    EXPECT_EQ(pending_flag(), "0");
    EXPECT_FALSE(*store->credential_migration_pending());
    EXPECT_FALSE(key_on_disk());
    // The compaction left the search index in line with the meetings.
    auto found = store->search_with_scope("weekly", false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);

    // Clearing again changes nothing; finishing with nothing pending does not even checkpoint.
    ASSERT_TRUE(store->clear_legacy_api_key());
    EXPECT_EQ(pending_flag(), "0");
    // Puts fresh pages into the journal. If the call below ran a truncating checkpoint, the file
    // size would drop from this value.
    ASSERT_TRUE(store->save_notes("m1", "journal content", 0));
    const auto wal_size = std::filesystem::file_size(db_path().string() + "-wal");
    ASSERT_GT(wal_size, 0u);
    ASSERT_TRUE(store->finish_credential_cleanup());
    EXPECT_EQ(std::filesystem::file_size(db_path().string() + "-wal"), wal_size);
}

// Waits out the store's 5 s busy timeout once: the journal cannot be truncated under a reader.
TEST_F(LegacyKeyTest, AnotherReaderDefersTheCleanupUntilItIsGone) {
    raw().exec(std::string("UPDATE user_settings SET openai_api_key='") + kKey + "'");
    ASSERT_TRUE(store->clear_legacy_api_key());

    auto bridge = raw();
    bridge.exec("BEGIN");
    // BEGIN alone takes no snapshot; this first read does, and from here on the journal cannot be
    // emptied.
    ASSERT_EQ(bridge.value("SELECT count(*) FROM sessions"), "1");
    auto busy = store->finish_credential_cleanup();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), kReaderBusy);
    // The failed attempt keeps the mark, so the same call can be repeated once the reader is gone,
    // without clearing the key again.
    EXPECT_EQ(pending_flag(), "1");

    bridge.exec("COMMIT");
    ASSERT_TRUE(store->finish_credential_cleanup());
    EXPECT_EQ(pending_flag(), "0");
    EXPECT_FALSE(key_on_disk());
}

}  // namespace
}  // namespace quorla::data::testing

// The application and the assistant bridge each open their own Repository on one file and
// share it through the write-ahead journal and the busy timeout.

#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/store_refusal.h"
#include "store_fixture.h"
#include "support/sanitizer.h"

namespace quorla::data::testing {
namespace {

using ::testing::ElementsAre;

TEST_F(StoreTest, TwoConnectionsSeeEachOthersWrites) {
    auto app = open_store();
    auto bridge = open_store();
    ASSERT_TRUE(app && bridge);

    ASSERT_TRUE(app->insert_session(make_session("m1", "2026-01-05T10:00:00+00:00"), true));
    ASSERT_TRUE(bridge->rename_session("m1", "Renamed by the bridge"));
    EXPECT_EQ(app->get_session("m1").value()->title, "Renamed by the bridge");
    ASSERT_TRUE(bridge->delete_session("m1"));
    EXPECT_EQ(app->get_session("m1").value(), std::nullopt);
}

TEST_F(StoreTest, AWriterWaitsForTheOtherWriterAndReadersDoNot) {
    auto app = open_store();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->insert_session(make_session("m1", "2026-01-05T10:00:00+00:00"), true));

    // Another process holds the write lock with an uncommitted change for a moment.
    RawDb other = raw();
    other.exec("BEGIN IMMEDIATE; UPDATE sessions SET title = 'uncommitted' WHERE id = 'm1'");

    // Readers go on from the last commit meanwhile.
    EXPECT_EQ(app->get_session("m1").value()->title, "Weekly sync");

    auto release = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.exec("COMMIT");
    });
    const auto start = std::chrono::steady_clock::now();
    auto written = app->rename_session("m1", "After the wait");
    const auto waited = std::chrono::steady_clock::now() - start;
    release.get();
    ASSERT_TRUE(written) << written.error();
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_EQ(app->get_session("m1").value()->title, "After the wait");
}

// While a write of this process waits for another program's write lock, the screens' reads
// answer from the last commit at once: they are not queued behind that write.
TEST_F(StoreTest, ReadsAnswerWhileAWriteOfThisProcessWaitsForAnotherProgramsLock) {
    auto opened = Repository::open(db_path(), quorla::testing::hang_guard(std::chrono::milliseconds(30'000)));
    ASSERT_TRUE(opened) << opened.error();
    Repository& app = **opened;
    ASSERT_TRUE(app.insert_session(make_session("m1", "2026-01-05T10:00:00+00:00"), true));
    ASSERT_TRUE(app.insert_segments({{"s1", "m1", 0, 900, "budget figures", true, std::nullopt, std::nullopt, 0}}));

    RawDb other = raw();
    other.exec("BEGIN IMMEDIATE; UPDATE sessions SET title = 'uncommitted' WHERE id = 'm1'");
    auto write = std::async(std::launch::async, [&] { return app.rename_session("m1", "After the lock"); });
    // Time for the write to reach the lock and wait there (a write that had not would only make
    // the reads below pass for the wrong reason, never fail them).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the write waits for the lock";

    // A meeting's detail, the meetings list, search and the settings, as the screens read them.
    EXPECT_EQ(app.get_session("m1").value()->title, "Weekly sync");
    EXPECT_EQ(app.get_segments("m1").value().size(), 1u);
    EXPECT_EQ(app.get_summary("m1").value(), std::nullopt);
    EXPECT_TRUE(app.get_action_items("m1", std::nullopt).value().empty());
    EXPECT_TRUE(app.recording_gaps("m1").value().empty());
    EXPECT_TRUE(app.transcript_versions("m1").value().empty());
    EXPECT_EQ(app.get_sessions_page(10, std::nullopt).value().size(), 1u);
    EXPECT_EQ(app.search_with_scope("budget", false).value().size(), 1u);
    EXPECT_TRUE(app.get_settings());
    EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "every read answered while the write still waited";

    other.exec("ROLLBACK");
    auto written = write.get();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(app.get_session("m1").value()->title, "After the lock");
}

TEST_F(StoreTest, DeletingWhileTheOtherConnectionReadsSucceeds) {
    auto app = open_store();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->insert_session(make_session("m1", "2026-01-05T10:00:00+00:00"), true));
    ASSERT_TRUE(app->insert_session(make_session("m2", "2026-01-06T10:00:00+00:00"), true));

    RawDb bridge = raw();
    bridge.exec("BEGIN");
    EXPECT_EQ(bridge.value("SELECT count(*) FROM sessions"), "2");  // the read snapshot starts here

    ASSERT_TRUE(app->delete_session("m1"));  // its journal truncation is deferred, not failed
    EXPECT_EQ(bridge.value("SELECT count(*) FROM sessions"), "2");
    bridge.exec("COMMIT");
    EXPECT_EQ(bridge.value("SELECT count(*) FROM sessions"), "1");

    // With no reader left, the next delete truncates the journal.
    ASSERT_TRUE(app->delete_session("m2"));
    EXPECT_EQ(std::filesystem::file_size(db_path().string() + "-wal"), 0u);
}

// The store's two refusals read as sentences a person can act on: another program holding
// the write lock past the busy timeout, and a full disk (here the connection's own page limit).
TEST_F(StoreTest, RefusalsOfABusyOrFullStoreReadAsSentences) {
    auto app = open_store();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->insert_session(make_session("m1", "2026-01-05T10:00:00+00:00"), true));
    auto waiting = Repository::open(db_path(), std::chrono::milliseconds(50));
    ASSERT_TRUE(waiting) << waiting.error();
    RawDb other = raw();
    other.exec("BEGIN IMMEDIATE");
    auto renamed = (*waiting)->rename_session("m1", "Never stored");
    other.exec("COMMIT");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), "Another program is using the meeting database. Wait for it to finish, then try again.");

    RawDb full = raw();
    full.exec("PRAGMA max_page_count = " + full.value("PRAGMA page_count"));
    auto filled = full.db().execute("INSERT INTO sessions(id, title, started_at) VALUES ('big', '" +
                                    std::string(200'000, 'x') + "', '2026-01-05T10:00:00+00:00')");
    ASSERT_FALSE(filled);
    EXPECT_EQ(filled.error(), "The disk is full. Free some space, then try again.");

    EXPECT_EQ(renamed.error().kind(), ErrorKind::StoreBusy);
    EXPECT_EQ(filled.error().kind(), ErrorKind::StoreFull);

    // A refusal is known by its kind, which a caller's prefix keeps; its sentence alone is not one.
    struct Case {
        Error error;
        bool refusal;
    };
    const Case cases[] = {
        {"Failed to update action item: " + renamed.error(), true},
        {"Failed to save notes: " + filled.error(), true},
        {"database disk image is malformed", false},
        {"Notes changed in another window. Reload the note before saving.", false},
        {std::string("Another program is using the meeting database. Wait for it to finish, then try again."), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(is_store_refusal(c.error), c.refusal);
    }
}

// Opening a store whose schema is current only reads, so it succeeds while another program
// holds the write lock; a store that needs an upgrade waits for the lock like any writer.
TEST_F(StoreTest, OpeningACurrentStoreTakesNoWriteLockButAnUpgradeWaits) {
    {
        auto app = open_store();
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->insert_session(make_session("m1", "2026-01-05T10:00:00+00:00"), true));
    }
    RawDb other = raw();
    other.exec("BEGIN IMMEDIATE; UPDATE sessions SET title = 'uncommitted' WHERE id = 'm1'");
    auto opened = Repository::open(db_path(), std::chrono::milliseconds(50));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)->get_session("m1").value()->title, "Weekly sync");
    other.exec("ROLLBACK");
    opened->reset();

    // What another program did to the file since the last upgrade, and whether an open then
    // has anything to upgrade.
    struct Case {
        const char* name;
        const char* change;
        bool upgrades;
    };
    const Case cases[] = {
        {"an index dropped", "DROP INDEX sessions_recent", true},
        {"a trigger dropped", "DROP TRIGGER search_segments_insert", true},
        {"no stamp, as older versions left", "DROP TABLE schema_stamp", true},
        // The whole comparison finds nothing to change in these.
        {"stamped by a version with another schema", "UPDATE schema_stamp SET fingerprint = '0123456789abcdef'", false},
        {"the file rebuilt whole", "VACUUM", false},
        {"a table of its own added", "CREATE TABLE notes_of_another_tool (x)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        other.exec(c.change);
        other.exec("BEGIN IMMEDIATE");
        auto first = Repository::open(db_path(), std::chrono::milliseconds(50));
        other.exec("COMMIT");
        if (c.upgrades) {
            ASSERT_FALSE(first);
            EXPECT_EQ(first.error(),
                      "Another program is using the meeting database. Wait for it to finish, then try again.");
            auto upgraded = Repository::open(db_path(), std::chrono::milliseconds(50));
            ASSERT_TRUE(upgraded) << upgraded.error();
            EXPECT_EQ(other.value("SELECT count(*) FROM sqlite_master WHERE name IN "
                                  "('sessions_recent','search_segments_insert','schema_stamp')"),
                      "3");
            // The upgrade's stamp describes the schema as it left it.
            EXPECT_EQ(other.value("SELECT schema_version FROM schema_stamp"), other.value("PRAGMA schema_version"));
        } else {
            ASSERT_TRUE(first) << first.error();
        }
        // Either way the store is current now: the next open takes no write lock.
        other.exec("BEGIN IMMEDIATE");
        auto again = Repository::open(db_path(), std::chrono::milliseconds(50));
        other.exec("COMMIT");
        ASSERT_TRUE(again) << again.error();
    }
}

}  // namespace
}  // namespace quorla::data::testing

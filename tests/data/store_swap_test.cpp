// Another file put at the store's path while it is open (a restored backup renamed over it, a
// delete): the store notices before each commit, refuses the write instead of writing into a
// file nobody reads again, and opens the file at the path, or puts its own back there, on
// request. Rewriting the same file in place is no swap.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/store_refusal.h"
#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReplaced =
    "The meeting database was replaced by another file while Quorla was running. Quorla keeps this change until you "
    "choose which file to use.";

class StoreSwapTest : public StoreTest {
protected:
    void SetUp() override {
        m_store = open_store();
        ASSERT_TRUE(m_store->insert_session(make_session("m1", "2026-05-01T10:00:00+00:00", "Open file"), false));
        // A second write, so that the open file's journal holds pages the file itself lacks.
        ASSERT_TRUE(m_store->rename_session("m1", "Open file, renamed"));
    }

    // A store of its own, closed, holding "b1": what a backup tool restores.
    fs::path make_backup() {
        const fs::path backup = dir() / "backup.db";
        auto other = Repository::open(backup);
        EXPECT_TRUE(other) << other.error();
        EXPECT_TRUE((*other)->insert_session(make_session("b1", "2026-04-01T10:00:00+00:00", "From backup"), false));
        return backup;
    }

    std::vector<std::string> ids(Repository& store) {
        std::vector<std::string> found;
        auto sessions = store.get_sessions();
        EXPECT_TRUE(sessions) << sessions.error();
        if (sessions)
            for (const auto& session : *sessions) found.push_back(session.id);
        return found;
    }

    std::unique_ptr<Repository> m_store;
};

TEST_F(StoreSwapTest, OnlyAnotherFileOrNoneAtThePathIsASwapAndItsWritesAreRefused) {
    struct Case {
        const char* what;
        std::function<void()> change;
        bool swapped;
    };
    const std::vector<Case> cases = {
        {"a backup renamed over it", [this] { fs::rename(make_backup(), db_path()); }, true},
        {"deleted", [this] { fs::remove(db_path()); }, true},
        {"rewritten in place with its own bytes",
         [this] {
             std::ifstream in(db_path(), std::ios::binary);
             const std::string bytes{std::istreambuf_iterator<char>(in), {}};
             in.close();
             std::ofstream out(db_path(), std::ios::binary | std::ios::trunc);
             out << bytes;
         },
         false},
        {"renamed away and back",
         [this] {
             fs::rename(db_path(), dir() / "away.db");
             fs::rename(dir() / "away.db", db_path());
         },
         false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        m_store.reset();
        for (const auto& entry : fs::directory_iterator(dir())) fs::remove_all(entry.path());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        ASSERT_FALSE(m_store->replaced());

        each.change();
        EXPECT_EQ(m_store->replaced(), each.swapped);
        auto renamed = m_store->rename_session("m1", "Written after");
        if (each.swapped) {
            ASSERT_FALSE(renamed);
            EXPECT_EQ(renamed.error(), kReplaced);
            EXPECT_EQ(renamed.error().kind(), ErrorKind::StoreBusy);
            EXPECT_TRUE(is_store_refusal(renamed.error()));
            // Refused, not half written: the open file still reads as before.
            EXPECT_EQ(m_store->get_session("m1").value()->title, "Open file, renamed");
        } else {
            ASSERT_TRUE(renamed) << renamed.error();
            EXPECT_EQ(m_store->get_session("m1").value()->title, "Written after");
        }
    }
}

TEST_F(StoreSwapTest, ReopenOpensTheFileNowAtThePathWithoutTheOldFilesJournal) {
    fs::rename(make_backup(), db_path());
    ASSERT_TRUE(m_store->replaced());
    ASSERT_TRUE(m_store->reopen());
    EXPECT_FALSE(m_store->replaced());
    // The backup as it was: none of the pages the old file's journal held under the path's name.
    EXPECT_EQ(ids(*m_store), std::vector<std::string>{"b1"});
    ASSERT_TRUE(m_store->rename_session("b1", "Edited after the reopen"));
    // Another connection (the bridge's) sees the write while the store is open: both share the
    // journal under the path's name, which the old file's connection did not take with it.
    EXPECT_EQ(raw().value("SELECT title FROM sessions WHERE id = 'b1'"), "Edited after the reopen");
    m_store.reset();
    EXPECT_EQ(raw().value("SELECT title FROM sessions WHERE id = 'b1'"), "Edited after the reopen");
    EXPECT_EQ(raw().value("PRAGMA integrity_check"), "ok");
}

TEST_F(StoreSwapTest, WithNoFileAtThePathReopenIsRefusedAndTheOpenFileStays) {
    fs::remove(db_path());
    auto reopened = m_store->reopen();
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error(), "There is no meeting database at " + db_path().string() +
                                    " to open. Quorla keeps the meetings it has open until they are put back there.");
    EXPECT_FALSE(fs::exists(db_path()));
    EXPECT_EQ(ids(*m_store), std::vector<std::string>{"m1"});
}

// A file at the path that is not a store (a sync app's conflict copy of something else): opening it
// fails with its reason, and the open file can still be put back in its place.
TEST_F(StoreSwapTest, AFileThatIsNoStoreIsNotOpenedAndTheOpenOneCanStillBePutBack) {
    const fs::path stray = dir() / "stray";
    {
        std::ofstream out(stray, std::ios::binary);
        out << std::string(8192, 'x');
    }
    fs::rename(stray, db_path());
    auto reopened = m_store->reopen();
    ASSERT_FALSE(reopened);
    EXPECT_EQ(ids(*m_store), std::vector<std::string>{"m1"});
    EXPECT_TRUE(m_store->replaced());
    EXPECT_FALSE(m_store->rename_session("m1", "Still refused"));

    const fs::path aside = dir() / "velmo_quint.db.replaced";
    ASSERT_TRUE(m_store->put_back(aside));
    EXPECT_EQ(fs::file_size(aside), 8192u);
    ASSERT_TRUE(m_store->rename_session("m1", "Edited after the put-back"));
    m_store.reset();
    EXPECT_EQ(raw().value("SELECT title FROM sessions WHERE id = 'm1'"), "Edited after the put-back");
}

TEST_F(StoreSwapTest, PutBackWritesTheOpenFileAtThePathAndKeepsWhatWasThere) {
    for (bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "a backup renamed over it");
        m_store.reset();
        for (const auto& entry : fs::directory_iterator(dir())) fs::remove_all(entry.path());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        if (deleted) fs::remove(db_path());
        else fs::rename(make_backup(), db_path());
        const fs::path aside = dir() / "velmo_quint.db.replaced";
        ASSERT_TRUE(m_store->put_back(aside));
        EXPECT_FALSE(m_store->replaced());
        EXPECT_EQ(ids(*m_store), std::vector<std::string>{"m1"});
        ASSERT_TRUE(m_store->rename_session("m1", "Edited after the put-back"));
        EXPECT_FALSE(fs::exists(dir() / "velmo_quint.db.putting-back"));
        m_store.reset();
        EXPECT_EQ(raw().value("SELECT title FROM sessions WHERE id = 'm1'"), "Edited after the put-back");
        EXPECT_EQ(raw().value("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(fs::exists(aside), !deleted);
        if (!deleted) {
            EXPECT_EQ(RawDb(aside).value("SELECT title FROM sessions"), "From backup");
        }
    }
}

}  // namespace
}  // namespace quorla::data::testing

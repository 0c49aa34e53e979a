// Databases of earlier versions, and ones whose last upgrade was cut short, reach the current
// schema at open with their rows intact; files that are not meeting databases are refused.

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The first version's tables, with a few rows.
constexpr const char* kOldestSchema = R"sql(
CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT,
    audio_path TEXT, source TEXT NOT NULL DEFAULT 'manual');
CREATE TABLE transcript_segments (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL, text TEXT NOT NULL, is_final INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE);
CREATE TABLE ai_summaries (id TEXT PRIMARY KEY, session_id TEXT NOT NULL UNIQUE, summary TEXT NOT NULL,
    talking_points TEXT NOT NULL DEFAULT '[]', action_items TEXT NOT NULL DEFAULT '[]', model_used TEXT NOT NULL,
    created_at TEXT NOT NULL, FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE);
CREATE TABLE action_items (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, title TEXT NOT NULL, description TEXT,
    assigned_to TEXT, due_date TEXT, priority TEXT NOT NULL DEFAULT 'medium', status TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT NOT NULL, completed_at TEXT, FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE);
CREATE TABLE user_settings (id INTEGER PRIMARY KEY CHECK (id = 1), model TEXT NOT NULL DEFAULT 'base',
    language TEXT NOT NULL DEFAULT 'auto', export_format TEXT NOT NULL DEFAULT 'markdown',
    audio_source TEXT NOT NULL DEFAULT 'automatic');
INSERT INTO user_settings VALUES (1, 'small', 'de', 'txt', 'microphone');
INSERT INTO sessions VALUES ('old-1', 'Kick-off', '2025-03-01T09:00:00+00:00', '2025-03-01T10:00:00+00:00',
    '/old/recordings/old-1.wav', 'calendar');
INSERT INTO sessions VALUES ('old-2', 'Retro', '2025-03-02T09:00:00+00:00', NULL, NULL, 'manual');
INSERT INTO transcript_segments VALUES ('s2', 'old-1', 500, 900, 'everyone', 1), ('s1', 'old-1', 0, 400, 'Hello', 1);
INSERT INTO ai_summaries (id, session_id, summary, model_used, created_at)
    VALUES ('sum-1', 'old-1', 'We agreed on scope.', 'gpt-4', '2025-03-01T10:05:00+00:00');
INSERT INTO action_items (id, session_id, title, created_at) VALUES ('a1', 'old-1', 'Send notes', '2025-03-01T10:05:00+00:00');
)sql";

// The stream is a temporary, so it is flushed and closed when the statement ends, and a caller can
// open the path at once. An existing file is truncated first: a shorter text leaves no tail of a
// longer one. Binary mode keeps the bytes as given.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads to the end of the stream without formatting, so whitespace, line ends and zero bytes
// survive and the result can be compared byte for byte. A file that cannot be opened gives an
// empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What must match between an upgraded and a fresh database: every column with its
// declaration (added columns may sit elsewhere), and every index and trigger as written.
std::vector<std::vector<std::string>> schema_shape(RawDb& db) {
    auto shape = db.rows(
        "SELECT m.name, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk "
        "FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' "
        "ORDER BY m.name, p.name");
    // These rows have four cells where the column rows have six, and they follow them in the same
    // list. Their order is by name, not by creation, because an upgrade may create objects in
    // another order than a fresh open. The sql text is compared literally, so even a difference in
    // spacing inside a trigger counts.
    for (auto& row : db.rows("SELECT type, name, tbl_name, sql FROM sqlite_master "
                             "WHERE type IN ('index', 'trigger') ORDER BY name"))
        shape.push_back(std::move(row));
    return shape;
}

class UpgradeTest : public StoreTest {
protected:
    // Builds the reference by opening a new database in a folder of its own. The store is a
    // temporary that is gone before the raw connection opens, and the folder is declared first so
    // that it outlives that connection.
    std::vector<std::vector<std::string>> fresh_shape() {
        quorla::testing::TempDir other;
        EXPECT_TRUE(Repository::open(other / "fresh.db"));
        RawDb fresh(other / "fresh.db");
        return schema_shape(fresh);
    }
};

TEST_F(UpgradeTest, OldestDatabaseUpgradesInPlaceKeepingItsRows) {
    // The old tables must be in the file before the first open_store(); otherwise the open would
    // create a current database and there would be nothing to upgrade.
    raw().exec(kOldestSchema);
    auto store = open_store();
    ASSERT_TRUE(store);

    auto sessions = store->get_sessions();
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 2u);
    // The later start is expected first: old-2 began on 2 March and sits at index 0, old-1 began
    // on 1 March and sits at index 1.
    Session kickoff = (*sessions)[1];
    EXPECT_EQ(kickoff.id, "old-1");
    EXPECT_EQ(kickoff.title, "Kick-off");
    EXPECT_EQ(kickoff.ended_at, "2025-03-01T10:00:00+00:00");
    EXPECT_EQ(kickoff.audio_path, "/old/recordings/old-1.wav");
    EXPECT_EQ(kickoff.source, SessionSource::Calendar);
    // The oldest sessions table has no columns for these five fields, so the values expected from
    // here on are those the upgrade gives to rows that were already there.
    EXPECT_EQ(kickoff.status, "ready");
    EXPECT_EQ(kickoff.notes, "");
    EXPECT_EQ(kickoff.notes_revision, 0);
    EXPECT_EQ(kickoff.audio_mode, "unknown");
    EXPECT_EQ(kickoff.audio_expires_at, std::nullopt);
    EXPECT_EQ((*sessions)[0].source, SessionSource::Manual);

    auto settings = store->get_settings();
    ASSERT_TRUE(settings) << settings.error();
    // Starts from the defaults and changes just the four fields the old row stored, so the
    // comparison also requires every setting added since to read back as its default.
    UserSettings expected;
    expected.model = WhisperModel::Small;
    expected.language = "de";
    expected.export_format = ExportFormat::Txt;
    expected.audio_source = AudioSource::Microphone;
    EXPECT_EQ(*settings, expected);

    RawDb db = raw();
    // The join is by meeting id, and the first cell then tests that the rowids agree too. Segment
    // s2 (500 ms) was inserted before s1 (0 ms), so "Hello everyone" shows that the transcript is
    // not put together in insertion order. A meeting without segments or summary is indexed with
    // empty texts, not NULL.
    EXPECT_THAT(
        db.rows("SELECT f.rowid = s.rowid, f.session_id, f.title, f.transcript, f.summary FROM session_search f "
                "JOIN sessions s ON s.id = f.session_id ORDER BY f.session_id"),
        ElementsAre(ElementsAre("1", "old-1", "Kick-off", "Hello everyone", "We agreed on scope."),
                    ElementsAre("1", "old-2", "Retro", "", "")));
    EXPECT_THAT(db.rows("SELECT speaker_id, revision FROM transcript_segments ORDER BY id"),
                ElementsAre(ElementsAre("NULL", "0"), ElementsAre("NULL", "0")));
    // The old summary text stays in its own column and content stays NULL; the index row checked
    // above still carries "We agreed on scope.", so it was taken from the older column.
    EXPECT_EQ(db.value("SELECT content IS NULL FROM ai_summaries"), "1");
    EXPECT_EQ(db.value("SELECT archived FROM action_items"), "0");
    EXPECT_EQ(db.value("SELECT audio_retention_managed FROM sessions WHERE id = 'old-1'"), "0");
    EXPECT_EQ(schema_shape(db), fresh_shape());
}

TEST_F(UpgradeTest, LaterOlderObjectsAreReplacedAndBlanksFilled) {
    ASSERT_TRUE(open_store());
    RawDb db = raw();
    auto store = open_store();
    ASSERT_TRUE(store->insert_session(make_session("m1", "2026-01-01T10:00:00+00:00", "One"), true));
    ASSERT_TRUE(store->insert_session(make_session("m2", "2026-01-02T10:00:00+00:00", "Two"), true));
    ASSERT_TRUE(store->insert_session(make_session("m3", "2026-01-03T10:00:00+00:00", "Three"), true));
    store.reset();
    // The body does nothing, so this text can't be mistaken for the current trigger. It does name
    // search_index_state, and that is the case in which the upgrade is expected to leave a trigger
    // alone.
    const std::string kKeptTrigger =
        "CREATE TRIGGER search_segments_delete AFTER DELETE ON transcript_segments "
        "WHEN (SELECT 1 FROM search_index_state) BEGIN SELECT 1; END";
    // All of this is one batch, run while no store is open. A trigger has to be dropped before its
    // older form is created, since SQLite refuses a second one of the same name. The three
    // meetings were inserted into an empty table and have rowids 1 to 3, so 99 belongs to none of
    // them.
    db.exec(
        // A segment trigger from before the deferral flag, and one that already mentions it.
        "DROP TRIGGER search_segments_update;"
        "CREATE TRIGGER search_segments_update AFTER UPDATE OF text ON transcript_segments BEGIN "
        "  UPDATE session_search SET transcript = new.text WHERE session_id = new.session_id; END;"
        "DROP TRIGGER search_segments_delete;" +
        kKeptTrigger +
        ";"
        // The summary triggers of earlier versions, which looked the search row up by its
        // unindexed session_id.
        "DROP TRIGGER search_summary_insert; DROP TRIGGER search_summary_update; DROP TRIGGER search_summary_delete;"
        "CREATE TRIGGER search_summary_insert AFTER INSERT ON ai_summaries BEGIN UPDATE session_search "
        "  SET summary = COALESCE(new.content,new.summary,'') WHERE session_id = new.session_id; END;"
        "CREATE TRIGGER search_summary_update AFTER UPDATE ON ai_summaries BEGIN UPDATE session_search "
        "  SET summary = COALESCE(new.content,new.summary,'') WHERE session_id = new.session_id; END;"
        "CREATE TRIGGER search_summary_delete AFTER DELETE ON ai_summaries BEGIN UPDATE session_search "
        "  SET summary = '' WHERE session_id = old.session_id; END;"
        // The older follow-up queue, with an event it queued.
        "CREATE TRIGGER queue_first_work_follow_up AFTER INSERT ON ai_summaries BEGIN SELECT 1; END;"
        "INSERT INTO work_follow_up_events(id, session_id, timestamp) VALUES ('evt_old', 'm1', 't');"
        // Cloud controls from before max_requests.
        "DROP TABLE meeting_cloud_controls;"
        "CREATE TABLE meeting_cloud_controls (session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,"
        "  mode TEXT NOT NULL DEFAULT 'manual' CHECK(mode IN ('manual','automatic','local_only')),"
        "  include_notes INTEGER NOT NULL DEFAULT 1, max_completion_tokens INTEGER NOT NULL DEFAULT 6000"
        "  CHECK(max_completion_tokens BETWEEN 1000 AND 6000), revision INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO meeting_cloud_controls(session_id, mode) VALUES ('m2', 'automatic');"
        // Blank settings older versions could leave.
        "UPDATE user_settings SET reminder_timing = '   ', obsidian_notes_folder = '', obsidian_people_folder = ' ';"
        // A search index out of line: one row missing, one under another meeting's rowid.
        "DELETE FROM session_search WHERE session_id = 'm1';"
        "UPDATE session_search SET rowid = 99 WHERE session_id = 'm3';"
        // Gaps from before each source's own were kept: stretches every source lost.
        "DROP TABLE recording_gaps;"
        "CREATE TABLE recording_gaps (session_id TEXT NOT NULL, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,"
        "  cause TEXT NOT NULL, PRIMARY KEY (session_id, start_ms),"
        "  FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE);"
        "INSERT INTO recording_gaps VALUES ('m3', 12000, 79000, 'sound_server'), ('m3', 0, 900, 'starting');");
    // Serves as an identity for the trigger. Dropping and creating it again would give it a new
    // row in sqlite_master, past those of the triggers the batch has just created, so an unchanged
    // rowid after the open means it was not touched. It has to be read after the batch and before
    // the open.
    const std::string insert_trigger_row =
        db.value("SELECT rowid FROM sqlite_master WHERE name = 'search_segments_insert'");

    store = open_store();
    ASSERT_TRUE(store);
    // IS NOT is true for NULL as well, so the condition also holds when the state table has no
    // row; with <> the result would be NULL and count as false.
    EXPECT_THAT(db.value("SELECT sql FROM sqlite_master WHERE name = 'search_segments_update'"),
                HasSubstr("(SELECT deferred FROM search_index_state WHERE id=1) IS NOT 1"));
    EXPECT_EQ(db.value("SELECT sql FROM sqlite_master WHERE name = 'search_segments_delete'"), kKeptTrigger);
    EXPECT_EQ(db.value("SELECT rowid FROM sqlite_master WHERE name = 'search_segments_insert'"), insert_trigger_row);
    // The old queue goes together with the event it had queued. Its trigger name would match the
    // LIKE pattern below too, so a leftover would raise that count from 4 to 5.
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'queue_first_work_follow_up'"), "0");
    EXPECT_EQ(db.value("SELECT count(*) FROM work_follow_up_events"), "0");
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%work_follow_up%'"),
              "4");
    // The row for m2 survives the change of table with its mode, and the column it lacked is
    // filled with 1. The meetings that had no row, m1 and m3, are not given one.
    EXPECT_THAT(db.rows("SELECT session_id, mode, max_requests FROM meeting_cloud_controls"),
                ElementsAre(ElementsAre("m2", "automatic", "1")));
    // Text made of spaces counts as blank just as the empty string does: '   ', '' and ' ' are all
    // replaced.
    EXPECT_THAT(db.rows("SELECT reminder_timing, obsidian_notes_folder, obsidian_people_folder FROM user_settings"),
                ElementsAre(ElementsAre("at_due_date", "Meetings", "People")));
    // Counts the meetings whose index row agrees in both rowid and id. Before the open that was m2
    // alone, with m1 deleted and m3 moved to 99.
    EXPECT_EQ(db.value("SELECT count(*) FROM session_search f JOIN sessions s ON f.rowid = s.rowid AND "
                       "f.session_id = s.id"),
              "3");

    // The old gaps read as every source's, under the fresh table's columns and key; a source's
    // own gap may start where an old one did.
    EXPECT_EQ(store->recording_gaps("m3").value(),
              (std::vector<RecordingGap>{{0, 900, "starting", "all"}, {12'000, 79'000, "sound_server", "all"}}));
    // The pk cell is a column's place within the primary key, counted from 1, or 0 outside it, so
    // equal rows also mean the same key in the same order.
    const std::string gap_columns =
        "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('recording_gaps') ORDER BY name";
    quorla::testing::TempDir other;
    ASSERT_TRUE(Repository::open(other / "fresh.db"));
    RawDb fresh(other / "fresh.db");
    EXPECT_EQ(db.rows(gap_columns), fresh.rows(gap_columns));
    // Under the old key of session_id and start_ms this gap would collide with the one already at
    // 12000 ms; it fits because the source now tells them apart, making three gaps.
    EXPECT_TRUE(store->save_recording_gap("m3", {12'000, 13'000, "lost", "microphone"}));
    EXPECT_EQ(store->recording_gaps("m3").value().size(), 3u);
    // Only m3 has gaps, so the whole table must be empty afterwards. The checks that follow use m1
    // and m2, which are still there.
    ASSERT_TRUE(store->delete_session("m3"));
    EXPECT_EQ(db.value("SELECT count(*) FROM recording_gaps"), "0") << "the gaps still go with their meeting";

    // The replaced update trigger works on the text it now keeps.
    db.exec(
        "INSERT INTO transcript_segments(id, session_id, start_ms, end_ms, text) VALUES ('s','m1',0,1,'a');"
        "UPDATE transcript_segments SET text = 'edited' WHERE id = 's'");
    // The SQL ran on the raw connection, so the triggers alone did the indexing. It also needs the
    // row of m1 that the batch had deleted: without it the trigger's update would have nothing to
    // change.
    EXPECT_EQ(db.value("SELECT transcript FROM session_search WHERE session_id = 'm1'"), "edited");

    // The summary triggers are the current ones, found through the meetings' key, and keep the
    // index's summary text through an insert, an update and a delete.
    for (const char* name : {"search_summary_insert", "search_summary_update", "search_summary_delete"}) {
        // The older triggers had the same names, so their text has to be examined: it must look up
        // by rowid and no longer contain the session_id search.
        EXPECT_THAT(
            db.value(std::string("SELECT sql FROM sqlite_master WHERE name = '") + name + "'"),
            AllOf(HasSubstr("rowid IN (SELECT rowid FROM sessions WHERE id ="), Not(HasSubstr("WHERE session_id ="))))
            << name;
    }
    // The summary column is left empty, so the indexed text can only have come from content.
    db.exec(
        "INSERT INTO ai_summaries(id, session_id, summary, model_used, created_at, content) "
        "VALUES ('sum', 'm2', '', 'model', 't', 'Agreed on the budget');");
    EXPECT_THAT(db.rows("SELECT session_id, summary FROM session_search WHERE summary <> '' ORDER BY session_id"),
                ElementsAre(ElementsAre("m2", "Agreed on the budget")));
    db.exec("UPDATE ai_summaries SET content = 'Moved the launch' WHERE id = 'sum';");
    EXPECT_EQ(db.value("SELECT summary FROM session_search WHERE session_id = 'm2'"), "Moved the launch");
    db.exec("DELETE FROM ai_summaries WHERE id = 'sum';");
    EXPECT_EQ(db.value("SELECT summary FROM session_search WHERE session_id = 'm2'"), "");
}

// The check at open reads the index's own tables; whatever it finds out of line with the
// meetings, the index is rebuilt whole and every meeting is found again under its own rowid.
TEST_F(UpgradeTest, DamagedMissingAndStaleSearchIndexesAreRebuiltAtOpen) {
    // harm is SQL run on the raw connection between two opens of the store.
    struct Case {
        const char* name;
        const char* harm;
    };
    // The content and docsize tables are those FTS5 keeps behind session_search, and c0 holds its
    // first column, session_id. The damage shows in different places: renaming m2 to m9 leaves
    // counts and rowids right, a lost size entry leaves the content rows intact, and the ghost row
    // adds a fourth to three good ones.
    const Case cases[] = {
        {"row missing", "DELETE FROM session_search WHERE session_id = 'm1'"},
        {"row for a deleted meeting",
         "INSERT INTO session_search(rowid, session_id, title, notes, transcript, summary)"
         " VALUES (99, 'gone', 'ghost', '', '', '')"},
        {"stale rowid", "UPDATE session_search SET rowid = 99 WHERE session_id = 'm3'"},
        {"stale meeting id", "UPDATE session_search_content SET c0 = 'm9' WHERE c0 = 'm2'"},
        {"size entry lost", "DELETE FROM session_search_docsize WHERE id = (SELECT rowid FROM sessions WHERE id='m2')"},
        {"content table lost", "DROP TABLE session_search_content"},
        {"whole index missing", "DROP TABLE session_search"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case gives each its own database, so the damage of one never reaches the
        // next.
        const auto path = dir() / c.name / "velmo_quint.db";
        std::filesystem::create_directories(path.parent_path());
        {
            // The surrounding braces close this store before the damage is done, so the check runs
            // in a new open and not on a store already in use.
            auto store = Repository::open(path);
            ASSERT_TRUE(store) << store.error();
            for (const char* id : {"m1", "m2", "m3"})
                ASSERT_TRUE((*store)->insert_session(make_session(id, "2026-01-01T10:00:00+00:00", "Budget"), true));
            // Just m2 gets a segment, and all three titles are "Budget", so a search for its words
            // has a single right answer.
            TranscriptSegment segment;
            segment.id = "s2";
            segment.session_id = "m2";
            segment.text = "quarterly hiring plan";
            ASSERT_TRUE((*store)->insert_segments({segment}));
        }
        RawDb db(path);
        db.exec(c.harm);

        auto store = Repository::open(path);
        ASSERT_TRUE(store) << store.error();
        EXPECT_THAT(
            db.rows("SELECT s.id, f.transcript FROM sessions s JOIN session_search f ON f.rowid = s.rowid "
                    "AND f.session_id = s.id ORDER BY s.id"),
            ElementsAre(ElementsAre("m1", ""), ElementsAre("m2", "quarterly hiring plan"), ElementsAre("m3", "")));
        // The join above passes over surplus rows, such as the ghost at 99; the plain counts catch
        // them and also require one size entry per indexed row.
        EXPECT_EQ(db.value("SELECT count(*) FROM session_search"), "3");
        EXPECT_EQ(db.value("SELECT count(*) FROM session_search_docsize"), "3");
        // "hir" is the beginning of "hiring", so a hit needs the rebuilt term index to answer a
        // prefix search; restored content rows alone would not be enough.
        auto found = (*store)->search_with_scope("hir", false);
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ((*found)[0].session.id, "m2");
        EXPECT_EQ((*found)[0].snippet, "quarterly hiring plan");
    }
}

TEST_F(UpgradeTest, UpgradeStoppedPartWayCompletesAtTheNextOpen) {
    RawDb db = raw();
    db.exec(kOldestSchema);
    // Something in the way of the last index makes the upgrade fail after most steps ran.
    db.exec("CREATE TABLE transcript_live_rows (x)");
    // Opened directly because the failure and its text are what is being tested here.
    auto failed = Repository::open(db_path());
    ASSERT_FALSE(failed);
    // SQLite keeps tables and indexes under one set of names, so creating an index with a table's
    // name fails with this message.
    EXPECT_EQ(failed.error(), "there is already a table named transcript_live_rows");
    // The oldest sessions table has 6 columns, so 7 were added and remain after the failed open,
    // as does the trigger checked next. The steps are not undone together, and that is the
    // half-upgraded state the next open has to start from.
    EXPECT_EQ(db.value("SELECT count(*) FROM pragma_table_info('sessions')"), "13");
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'queue_first_generated_work_follow_up'"), "1");

    db.exec("DROP TABLE transcript_live_rows");
    // This open meets columns and triggers that already exist. Repeating a step blindly would
    // fail, as SQLite refuses to add a column twice, so done steps have to be recognised and the
    // rest carried out.
    auto store = open_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(schema_shape(db), fresh_shape());
    auto session = store->get_session("old-1");
    // Two layers are checked before the fields are read: whether the query succeeded, and whether
    // it found a meeting.
    ASSERT_TRUE(session && *session);
    EXPECT_EQ((*session)->title, "Kick-off");
    EXPECT_EQ((*session)->status, "ready");
    EXPECT_EQ((*session)->audio_mode, "unknown");
}

TEST_F(StoreTest, FilesThatAreNotMeetingDatabasesAreRefusedUntouched) {
    // A real store made corrupt: its schema page overwritten past the file header.
    { ASSERT_TRUE(open_store()); }
    std::string corrupt = read_file(db_path());
    // The loop below writes up to index 4095, so the file has to be longer than that.
    ASSERT_GT(corrupt.size(), 4096u);
    // The first 100 bytes are SQLite's file header. Leaving them intact keeps the file
    // recognisable as a database, so the open gets as far as the schema and reports a malformed
    // image, not a file of another kind.
    for (std::size_t i = 100; i < 4096; ++i) corrupt[i] = static_cast<char>(0xA5);
    // A leftover -wal file could be read together with the contents written below and change the
    // outcome. Removing a path that does not exist is no error, so it doesn't matter whether
    // closing the store already deleted the side files.
    std::filesystem::remove(db_path());
    std::filesystem::remove(db_path().string() + "-wal");
    std::filesystem::remove(db_path().string() + "-shm");

    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // The first two do not begin with SQLite's header text and are rejected for that; the third
    // does and fails later, hence its different message.
    const Case cases[] = {
        {"text", std::string(600, 'x') + "\nmeeting notes, not a database\n", "file is not a database"},
        {"binary", std::string(8192, '\x07'), "file is not a database"},
        {"corrupt", corrupt, "database disk image is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites what the previous case left at the same path, so each open sees just its own
        // bytes.
        write_file(db_path(), c.bytes);
        auto store = Repository::open(db_path());
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error(), c.error);
        // A refused file must come back byte for byte the same: the open may not create tables in
        // it or alter its header before giving up.
        EXPECT_EQ(read_file(db_path()), c.bytes);
    }

    // The last case's file has to go first, as a directory can't be created where a file stands. A
    // folder fails earlier than the files above, before any content is read, which gives the third
    // kind of message.
    std::filesystem::remove(db_path());
    std::filesystem::create_directory(db_path());
    auto folder = Repository::open(db_path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "unable to open database file");
}

}  // namespace
}  // namespace quorla::data::testing

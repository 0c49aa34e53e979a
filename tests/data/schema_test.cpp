// The schema a fresh open creates, that a second open leaves alone, what its stamp's
// fingerprint covers, and the behaviour the schema itself carries: constraints, cascades and the
// triggers behind search and follow-ups.

#include <algorithm>
#include <cctype>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/schema.h"
#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Rows = std::vector<std::vector<std::string>>;

// "name|type|notnull|default|pk" of every column, in physical order.
std::vector<std::string> columns(RawDb& raw, const std::string& table) {
    // A table_info row holds position, name, type, notnull, default and pk; only the position is
    // left out, since the order of the result already shows it. The default is SQL text, so a
    // string default keeps its quotes, as in 'manual', and a column without one shows NULL. pk is
    // the place within the primary key counted from 1, which is how session_speakers comes to have
    // a 1 and a 2.
    std::vector<std::string> out;
    for (const auto& r : raw.rows("PRAGMA table_info(" + table + ")"))
        out.push_back(r[1] + "|" + r[2] + "|" + r[3] + "|" + r[4] + "|" + r[5]);
    return out;
}

// One table and the column lines expected of it, in the format that columns() builds, so the two
// lists can be compared directly.
struct TableColumns {
    const char* table;
    std::vector<std::string> columns;
};

// The order counts as well as the content: a new column has to be listed where the table
// physically has it. A TEXT primary key shows 0 for notnull because SQLite does not imply NOT NULL
// for it, and the full-text table shows empty types because its columns have none.
const TableColumns kExpectedColumns[] = {
    {"sessions",
     {"id|TEXT|0|NULL|1", "title|TEXT|1|NULL|0", "started_at|TEXT|1|NULL|0", "ended_at|TEXT|0|NULL|0",
      "audio_path|TEXT|0|NULL|0", "source|TEXT|1|'manual'|0", "status|TEXT|1|'ready'|0", "last_error|TEXT|0|NULL|0",
      "notes|TEXT|1|''|0", "notes_revision|INTEGER|1|0|0", "audio_mode|TEXT|1|'unknown'|0",
      "audio_retention_managed|INTEGER|1|0|0", "audio_transcribed_at|INTEGER|0|NULL|0"}},
    {"transcript_segments",
     {"id|TEXT|0|NULL|1", "session_id|TEXT|1|NULL|0", "start_ms|INTEGER|1|NULL|0", "end_ms|INTEGER|1|NULL|0",
      "text|TEXT|1|NULL|0", "is_final|INTEGER|1|0|0", "speaker_id|TEXT|0|NULL|0", "revision|INTEGER|1|0|0"}},
    {"ai_summaries",
     {"id|TEXT|0|NULL|1", "session_id|TEXT|1|NULL|0", "summary|TEXT|1|NULL|0", "talking_points|TEXT|1|'[]'|0",
      "action_items|TEXT|1|'[]'|0", "model_used|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0", "content|TEXT|0|NULL|0"}},
    {"action_items",
     {"id|TEXT|0|NULL|1", "session_id|TEXT|1|NULL|0", "title|TEXT|1|NULL|0", "description|TEXT|0|NULL|0",
      "assigned_to|TEXT|0|NULL|0", "due_date|TEXT|0|NULL|0", "priority|TEXT|1|'medium'|0", "status|TEXT|1|'pending'|0",
      "created_at|TEXT|1|NULL|0", "completed_at|TEXT|0|NULL|0", "archived|INTEGER|1|0|0"}},
    {"user_settings",
     {"id|INTEGER|0|NULL|1",
      "model|TEXT|1|'base'|0",
      "language|TEXT|1|'auto'|0",
      "export_format|TEXT|1|'markdown'|0",
      "audio_source|TEXT|1|'automatic'|0",
      "openai_api_key|TEXT|0|NULL|0",
      "openai_model|TEXT|0|NULL|0",
      "detect_meetings|INTEGER|1|1|0",
      "reminder_timing|TEXT|0|'at_due_date'|0",
      "obsidian_vault_path|TEXT|0|NULL|0",
      "obsidian_notes_folder|TEXT|1|'Meetings'|0",
      "obsidian_people_folder|TEXT|1|'People'|0",
      "obsidian_projects_folder|TEXT|1|'Projects'|0",
      "obsidian_auto_export|INTEGER|1|0|0",
      "automatic_summaries|INTEGER|1|0|0",
      "credential_cleanup_pending|INTEGER|1|0|0",
      "ai_settings|TEXT|1|'{}'|0",
      "outcome_email_app|TEXT|0|NULL|0",
      "outcome_calendar_app|TEXT|0|NULL|0",
      "live_transcription|INTEGER|1|1|0",
      "speaker_labels|INTEGER|1|1|0",
      "retain_audio|INTEGER|1|1|0",
      "audio_retention_days|INTEGER|1|1|0",
      "use_calendar|INTEGER|1|0|0"}},
    {"session_speakers", {"session_id|TEXT|1|NULL|1", "speaker_id|TEXT|1|NULL|2", "name|TEXT|1|NULL|0"}},
    {"transcript_versions",
     {"id|INTEGER|0|NULL|1", "session_id|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0", "segments_json|TEXT|1|NULL|0"}},
    {"session_search",
     {"session_id||0|NULL|0", "title||0|NULL|0", "notes||0|NULL|0", "transcript||0|NULL|0", "summary||0|NULL|0"}},
    {"search_index_state", {"id|INTEGER|0|NULL|1", "deferred|INTEGER|1|0|0"}},
    {"schema_stamp", {"id|INTEGER|0|NULL|1", "fingerprint|TEXT|1|NULL|0", "schema_version|INTEGER|1|NULL|0"}},
    {"assistant_preferences",
     {"id|INTEGER|0|NULL|1", "enabled|INTEGER|1|0|0", "allow_drafts|INTEGER|1|0|0", "revision|INTEGER|1|0|0"}},
    {"assistant_meetings", {"session_id|TEXT|0|NULL|1"}},
    {"assistant_audit",
     {"id|INTEGER|0|NULL|1", "created_at|TEXT|1|NULL|0", "tool|TEXT|1|NULL|0", "result|TEXT|1|NULL|0"}},
    {"outcome_drafts",
     {"id|TEXT|0|NULL|1", "session_id|TEXT|1|NULL|0", "action_item_id|TEXT|0|NULL|0", "channel|TEXT|1|NULL|0",
      "recipient|TEXT|1|NULL|0", "subject|TEXT|1|NULL|0", "body|TEXT|1|NULL|0", "due_date|TEXT|0|NULL|0",
      "status|TEXT|1|'draft'|0", "revision|INTEGER|1|0|0", "created_at|TEXT|1|NULL|0", "updated_at|TEXT|1|NULL|0",
      "idempotency_key|TEXT|0|NULL|0"}},
    {"meeting_cloud_controls",
     {"session_id|TEXT|0|NULL|1", "mode|TEXT|1|'manual'|0", "include_notes|INTEGER|1|1|0",
      "max_completion_tokens|INTEGER|1|6000|0", "revision|INTEGER|1|0|0", "max_requests|INTEGER|1|1|0"}},
    {"work_follow_up_config",
     {"id|INTEGER|0|NULL|1", "enabled|INTEGER|1|0|0", "credential_slot|TEXT|0|NULL|0",
      "last_delivery_status|TEXT|0|NULL|0"}},
    {"work_follow_up_events",
     {"id|TEXT|0|NULL|1", "session_id|TEXT|1|NULL|0", "timestamp|TEXT|1|NULL|0", "body|TEXT|0|NULL|0",
      "queued_at|INTEGER|1|unixepoch()|0", "retry_after|INTEGER|1|0|0", "attempts|INTEGER|1|0|0"}},
};

// "name|table|key columns" of every index we made, plus the WHERE of partial ones.
std::vector<std::string> indexes(RawDb& raw) {
    std::vector<std::string> out;
    // The sqlite_autoindex entries are made by SQLite itself for UNIQUE and PRIMARY KEY. They have
    // no SQL text and are not ours to name, so they are left out.
    for (const auto& r : raw.rows("SELECT name, tbl_name, sql FROM sqlite_master WHERE type='index' "
                                  "AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name")) {
        std::string keys;
        for (const auto& c : raw.rows("PRAGMA index_xinfo(" + r[0] + ")")) {
            // index_xinfo also lists the row id that SQLite appends to each index entry. Field 5
            // is 1 only for the columns the index was declared with, and field 3 marks a
            // descending one.
            if (c[5] != "1") continue;  // key columns only
            keys += (keys.empty() ? "" : ",") + c[2] + (c[3] == "1" ? " DESC" : "");
        }
        auto where = r[2].find(" WHERE ");
        out.push_back(r[0] + "|" + r[1] + "|" + keys + (where == std::string::npos ? "" : r[2].substr(where)));
    }
    return out;
}

TEST_F(StoreTest, FreshDatabaseHasTheWholeSchema) {
    ASSERT_TRUE(open_store());
    RawDb db = raw();

    // The list is exact, so any extra table fails here too. The five session_search_ tables are
    // not created by a statement of their own: FTS5 makes them to hold the data of session_search.
    EXPECT_THAT(db.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
                ElementsAreArray(Rows{{"action_items"},           {"ai_summaries"},          {"assistant_audit"},
                                      {"assistant_meetings"},     {"assistant_preferences"}, {"meeting_cloud_controls"},
                                      {"outcome_drafts"},         {"recording_gaps"},        {"schema_stamp"},
                                      {"search_index_state"},     {"session_search"},        {"session_search_config"},
                                      {"session_search_content"}, {"session_search_data"},   {"session_search_docsize"},
                                      {"session_search_idx"},     {"session_speakers"},      {"sessions"},
                                      {"transcript_segments"},    {"transcript_versions"},   {"user_settings"},
                                      {"work_follow_up_config"},  {"work_follow_up_events"}}));
    // Compares table by table, so that a mismatch names the table and shows only its columns.
    for (const auto& expected : kExpectedColumns) {
        SCOPED_TRACE(expected.table);
        EXPECT_THAT(columns(db, expected.table), ElementsAreArray(expected.columns));
    }
    // Compares the statement as a whole, because the options are part of the behaviour: session_id
    // is stored but not searchable, unicode61 decides how text is split into words, and the prefix
    // indexes serve searches for the first two or three characters of a word. Such options cannot
    // be altered in place; changing them means building the table again.
    EXPECT_EQ(db.value("SELECT sql FROM sqlite_master WHERE name='session_search'"),
              "CREATE VIRTUAL TABLE session_search USING fts5(session_id UNINDEXED, title, notes, transcript, "
              "summary, tokenize='unicode61', prefix='2 3')");

    // SQLite uses a partial index only when the query's own condition implies the one in the
    // index. Changing a WHERE here without changing the queries that rely on it, or the reverse,
    // quietly turns an index lookup into a scan.
    EXPECT_THAT(indexes(db), ElementsAre("action_items_created|action_items|created_at",
                                         "action_items_open|action_items|created_at WHERE status IS NOT 'done'",
                                         "action_items_session|action_items|session_id",
                                         "outcome_drafts_action|outcome_drafts|action_item_id",
                                         "outcome_drafts_session|outcome_drafts|session_id",
                                         "sessions_audio_transcribed_at|sessions|audio_transcribed_at"
                                         " WHERE audio_path IS NOT NULL",
                                         "sessions_needing_attention|sessions|status"
                                         " WHERE status IN ('failed','interrupted')",
                                         "sessions_recent|sessions|started_at DESC,id DESC",
                                         "sessions_unfinished|sessions|status WHERE status IN "
                                         "('recording','processing') OR (ended_at IS NULL AND audio_path IS NOT NULL)",
                                         "transcript_live_rows|transcript_segments|session_id WHERE is_final = 0",
                                         "transcript_segments_session|transcript_segments|session_id,start_ms",
                                         "transcript_versions_session|transcript_versions|session_id"));

    // Nine triggers, three each on sessions, segments and summaries, keep the search index in
    // step. The other four queue a follow-up for a first generated summary or cancel one when the
    // meeting turns private or the summary is pasted.
    EXPECT_THAT(db.rows("SELECT name, tbl_name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
                ElementsAreArray(Rows{{"cancel_pasted_work_follow_up", "ai_summaries"},
                                      {"cancel_private_work_follow_up_insert", "meeting_cloud_controls"},
                                      {"cancel_private_work_follow_up_update", "meeting_cloud_controls"},
                                      {"queue_first_generated_work_follow_up", "ai_summaries"},
                                      {"search_segments_delete", "transcript_segments"},
                                      {"search_segments_insert", "transcript_segments"},
                                      {"search_segments_update", "transcript_segments"},
                                      {"search_session_delete", "sessions"},
                                      {"search_session_insert", "sessions"},
                                      {"search_session_update", "sessions"},
                                      {"search_summary_delete", "ai_summaries"},
                                      {"search_summary_insert", "ai_summaries"},
                                      {"search_summary_update", "ai_summaries"}}));

    // The single-row tables.
    EXPECT_THAT(db.rows("SELECT * FROM user_settings"),
                ElementsAre(ElementsAre("1", "base", "auto", "markdown", "automatic", "NULL", "NULL", "1",
                                        "at_due_date", "NULL", "Meetings", "People", "Projects", "0", "0", "0", "{}",
                                        "NULL", "NULL", "1", "1", "1", "1", "0")));
    // The deferral flag starts at 0, so the segment triggers work from the first insert on.
    EXPECT_THAT(db.rows("SELECT * FROM search_index_state"), ElementsAre(ElementsAre("1", "0")));
    EXPECT_THAT(db.rows("SELECT * FROM assistant_preferences"), ElementsAre(ElementsAre("1", "0", "0", "0")));
    EXPECT_THAT(db.rows("SELECT * FROM work_follow_up_config"), ElementsAre(ElementsAre("1", "0", "NULL", "NULL")));
    // The WAL mode is recorded in the database file, which is why this second connection sees it
    // without having set it.
    EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
}

// Whether `text` has `name` as a whole identifier.
bool names(std::string_view text, std::string_view name) {
    // The underscore counts as part of a name, so "sessions" is not found inside
    // "sessions_recent". The cast is needed because isalnum is undefined for negative char values,
    // which bytes above 127 can be.
    const auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // A rejected hit must not end the search. Looking for "id" in "session_id, id", the hit at 8
    // fails because an underscore comes before it, and the search goes on from 9 to find the whole
    // word at 12.
    for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const auto end = at + name.size();
        if ((at == 0 || !identifier(text[at - 1])) && (end == text.size() || !identifier(text[end]))) return true;
    }
    return false;
}

// A stamped store is trusted to hold what its fingerprint covers: a table, column, index or
// trigger that the upgrade makes through a statement the fingerprint leaves out would never
// reach the stores stamped before that statement came. The full-text engine names the columns
// of its own tables itself.
TEST_F(StoreTest, EverythingTheUpgradeMakesIsNamedInTheFingerprintedStatements) {
    ASSERT_TRUE(open_store());
    RawDb db = raw();
    const auto texts = schema::fingerprinted_texts();
    // True when at least one fingerprinted statement contains the name as a whole identifier.
    const auto named = [&](const std::string& name) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) { return names(text, name); });
    };
    // Finds the virtual tables by their SQL, so another full-text table would be handled without a
    // change here.
    const auto engine_tables = db.rows("SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%'");
    // The engine's tables are named after their virtual table plus an underscore and a suffix.
    // session_search itself has no such suffix, so it does not count as engine-owned and its
    // columns are checked like any other table's.
    const auto engines_own = [&](const std::string& table) {
        return std::any_of(engine_tables.begin(), engine_tables.end(),
                           [&](const auto& row) { return table.starts_with(row[0] + "_"); });
    };

    std::vector<std::string> missing;
    // Names that begin with sqlite_ belong to SQLite. substr is used because an underscore in a
    // LIKE pattern would match any character.
    for (const auto& object : db.rows("SELECT type, name FROM sqlite_master WHERE substr(name, 1, 7) != 'sqlite_'")) {
        const std::string& type = object[0];
        const std::string& name = object[1];
        if (!named(name)) missing.push_back(type + " " + name);
        // Only tables have columns to look up. Engine-owned tables skip just the column check;
        // their own names have already been looked for above.
        if (type != "table" || engines_own(name)) continue;
        for (const auto& column : db.rows("PRAGMA table_info(\"" + name + "\")"))
            if (!named(column[1])) missing.push_back("column " + name + "." + column[1]);
    }
    // Everything unnamed is gathered before the check, so one run reports the full list.
    EXPECT_THAT(missing, IsEmpty());
}

TEST_F(StoreTest, SecondOpenChangesNothing) {
    {
        auto store = open_store();
        ASSERT_TRUE(store);
        // id + 1 steps over the letter in the C string, so "m1" gives "1" and the date 2026-01-01.
        // The inner block ends the first store before the second is opened.
        for (const char* id : {"m1", "m2", "m3"})
            ASSERT_TRUE(
                store->insert_session(make_session(id, "2026-01-0" + std::string(id + 1) + "T10:00:00+00:00"), true));
    }
    RawDb db = raw();
    // Triggers live in the database, not in the store, so this raw insert also updates the index
    // row, which then reads "hello" until the next statement overwrites it.
    db.exec("INSERT INTO transcript_segments(id, session_id, start_ms, end_ms, text) VALUES ('s1','m2',0,10,'hello')");
    // A rebuild of the index would overwrite this; a consistent index is left as it is.
    db.exec("UPDATE session_search SET transcript='sentinel' WHERE session_id='m2'");
    // The row ids are compared along with the SQL text, because an object that is dropped and
    // created again with the same text can still be told by its new place.
    const std::string kSchema = "SELECT rowid, type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid";
    const std::string kSearch = "SELECT rowid, session_id, transcript FROM session_search ORDER BY rowid";
    const auto schema_before = db.rows(kSchema);
    const auto search_before = db.rows(kSearch);

    // The store is a temporary here and closed by the end of the statement, so the queries below
    // see what a complete open and close left behind.
    ASSERT_TRUE(open_store());
    EXPECT_EQ(db.rows(kSchema), schema_before);
    EXPECT_EQ(db.rows(kSearch), search_before);
    EXPECT_EQ(db.value("SELECT transcript FROM session_search WHERE session_id='m2'"), "sentinel");
}

TEST_F(StoreTest, ConstraintsRefuseInvalidRows) {
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert_session(make_session("m1", "2026-01-01T10:00:00+00:00"), true));
    RawDb db = raw();
    // This row and the next must exist before the cases run: the second summary needs one to
    // collide with, and an UPDATE that matches no row would succeed without testing any
    // constraint.
    db.exec("INSERT INTO ai_summaries(id, session_id, summary, model_used, created_at) VALUES ('a','m1','x','m','t')");
    db.exec("INSERT INTO meeting_cloud_controls(session_id) VALUES ('m1')");

    struct Case {
        const char* sql;
        const char* error;
    };
    // The numeric cases sit just outside their limits: 0 and 31 days, 999 and 6001 tokens, 0 and
    // 65 requests. Turning follow-ups on fails because no credential slot is set; the queue test
    // further down sets both in one statement. The cases that insert two rows differ in their ids,
    // so that only the named column can collide.
    const Case cases[] = {
        {"INSERT INTO user_settings(id) VALUES (2)", "CHECK constraint failed"},
        {"UPDATE user_settings SET audio_retention_days = 0", "CHECK constraint failed"},
        {"UPDATE user_settings SET audio_retention_days = 31", "CHECK constraint failed"},
        {"INSERT INTO search_index_state(id) VALUES (2)", "CHECK constraint failed"},
        {"INSERT INTO assistant_preferences(id) VALUES (2)", "CHECK constraint failed"},
        {"UPDATE meeting_cloud_controls SET mode = 'cloud'", "CHECK constraint failed"},
        {"UPDATE meeting_cloud_controls SET max_completion_tokens = 999", "CHECK constraint failed"},
        {"UPDATE meeting_cloud_controls SET max_completion_tokens = 6001", "CHECK constraint failed"},
        {"UPDATE meeting_cloud_controls SET max_requests = 0", "CHECK constraint failed"},
        {"UPDATE meeting_cloud_controls SET max_requests = 65", "CHECK constraint failed"},
        {"UPDATE work_follow_up_config SET enabled = 1", "CHECK constraint failed"},
        {"INSERT INTO ai_summaries(id, session_id, summary, model_used, created_at) VALUES ('b','m1','y','m','t')",
         "UNIQUE constraint failed: ai_summaries.session_id"},
        {"INSERT INTO work_follow_up_events(id, session_id, timestamp) VALUES ('e1','m1','t'),('e2','m1','t')",
         "UNIQUE constraint failed: work_follow_up_events.session_id"},
        {"INSERT INTO outcome_drafts(id, session_id, channel, recipient, subject, body, created_at, updated_at, "
         "idempotency_key) VALUES "
         "('d1','m1','email','r','s','b','t','t','k'),('d2','m1','email','r','s','b','t','t','k')",
         "UNIQUE constraint failed: outcome_drafts.idempotency_key"},
    };
    const auto settings_before = db.rows("SELECT * FROM user_settings");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // Goes to the database object directly, because the error itself is the expected outcome
        // and its text is needed.
        auto result = db.db().execute(c.sql);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), HasSubstr(c.error));
    }
    EXPECT_EQ(db.rows("SELECT * FROM user_settings"), settings_before);
    // The first of the two event rows was valid by itself. A failed statement is undone as a
    // whole, so not even that row may remain.
    EXPECT_EQ(db.value("SELECT count(*) FROM work_follow_up_events"), "0");
    // Still the column default, so none of the refused updates got through.
    EXPECT_EQ(db.value("SELECT max_requests FROM meeting_cloud_controls"), "1");
}

TEST_F(StoreTest, DeletingAMeetingCascadesThroughTheStoreConnection) {
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert_session(make_session("m1", "2026-01-01T10:00:00+00:00"), true));
    ASSERT_TRUE(store->insert_session(make_session("m2", "2026-01-02T10:00:00+00:00"), true));
    RawDb db = raw();
    // Gives both meetings one row in each dependent table. m1 shows what the delete removes and m2
    // that it removes nothing else. The action item goes in before the draft that refers to it.
    for (const char* id : {"m1", "m2"}) {
        const std::string m = id;
        db.exec("INSERT INTO transcript_segments(id, session_id, start_ms, end_ms, text) VALUES ('s-" + m + "','" + m +
                "',0,1,'t');"
                "INSERT INTO ai_summaries(id, session_id, summary, model_used, created_at) VALUES ('a-" +
                m + "','" + m +
                "','s','m','t');"
                "INSERT INTO action_items(id, session_id, title, created_at) VALUES ('i-" +
                m + "','" + m +
                "','x','t');"
                "INSERT INTO session_speakers VALUES ('" +
                m +
                "','SPEAKER_00','Ada');"
                "INSERT INTO transcript_versions(session_id, created_at, segments_json) VALUES ('" +
                m +
                "','t','[]');"
                "INSERT INTO assistant_meetings VALUES ('" +
                m +
                "');"
                "INSERT INTO meeting_cloud_controls(session_id) VALUES ('" +
                m +
                "');"
                "INSERT INTO work_follow_up_events(id, session_id, timestamp) VALUES ('e-" +
                m + "','" + m +
                "','t');"
                "INSERT INTO outcome_drafts(id, session_id, action_item_id, channel, recipient, subject, body, "
                "created_at, updated_at) VALUES ('d-" +
                m + "','" + m + "','i-" + m + "','email','r','s','b','t','t');");
    }

    // SQLite enforces foreign keys per connection and normally has them off, so the delete goes
    // through the store: it proves that the store's connection has switched them on. The raw
    // connection has to switch them on for itself further down.
    ASSERT_TRUE(store->delete_session("m1"));
    // session_search is a virtual table and cannot have a foreign key; its row is removed by the
    // delete trigger on sessions instead of by a cascade.
    for (const char* table : {"transcript_segments", "ai_summaries", "action_items", "session_speakers",
                              "transcript_versions", "assistant_meetings", "meeting_cloud_controls",
                              "work_follow_up_events", "outcome_drafts", "session_search"}) {
        SCOPED_TRACE(table);
        // group_concat lists every meeting id left in the table, so a surviving row would show up
        // as "m1,m2", and a delete that went too far as NULL.
        EXPECT_EQ(db.value(std::string("SELECT group_concat(session_id) FROM ") + table), "m2");
    }

    // Removing an action item keeps the drafts that pointed at it.
    auto removed = db.db().execute("PRAGMA foreign_keys = ON; DELETE FROM action_items WHERE id = 'i-m2'");
    ASSERT_TRUE(removed) << removed.error();
    // The draft outlives its action item, with the reference set to NULL. Deleting the meeting, by
    // contrast, removes its drafts.
    EXPECT_THAT(db.rows("SELECT id, action_item_id FROM outcome_drafts"), ElementsAre(ElementsAre("d-m2", "NULL")));
}

TEST_F(StoreTest, SearchIndexFollowsMeetingsSegmentsAndSummaries) {
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert_session(make_session("m1", "2026-01-01T10:00:00+00:00", "Budget"), true));
    ASSERT_TRUE(store->insert_session(make_session("m2", "2026-01-02T10:00:00+00:00", "Hiring"), true));
    RawDb db = raw();
    // The first column is "1" when the index row has the same row id as its meeting. The join
    // finds the row by session id, so the two ways of addressing it are checked against each
    // other.
    const std::string kRow =
        "SELECT f.rowid = s.rowid, f.title, f.notes, f.transcript, f.summary "
        "FROM session_search f JOIN sessions s ON s.id = f.session_id WHERE s.id = ";

    // Live and final alike, by start then id, one space between.
    db.exec(
        "INSERT INTO transcript_segments(id, session_id, start_ms, end_ms, text, is_final) VALUES "
        "('b','m1',20,30,'world',1), ('a','m1',20,30,'big',0), ('c','m1',5,10,'hello',1)");
    // The segments were inserted as b, a, c. c starts at 5 and comes first; a and b both start at
    // 20, so the id decides and the text is "hello big world". The rename must change the title
    // and leave that text in place.
    ASSERT_TRUE(store->rename_session("m1", "Budget review"));
    EXPECT_THAT(db.rows(kRow + "'m1'"), ElementsAre(ElementsAre("1", "Budget review", "", "hello big world", "")));

    // Moving a segment recomputes both meetings.
    db.exec("UPDATE transcript_segments SET session_id = 'm2', text = 'moved' WHERE id = 'a'");
    EXPECT_EQ(db.value("SELECT transcript FROM session_search WHERE session_id='m1'"), "hello world");
    EXPECT_EQ(db.value("SELECT transcript FROM session_search WHERE session_id='m2'"), "moved");

    // A bulk writer's deferral keeps the segment triggers out.
    db.exec(
        "UPDATE search_index_state SET deferred = 1; DELETE FROM transcript_segments WHERE id = 'c';"
        "UPDATE search_index_state SET deferred = 0");
    // Segment c is gone but its word is still indexed: lifting the deferral does not catch up by
    // itself, so a bulk writer has to refresh the meetings it changed.
    EXPECT_EQ(db.value("SELECT transcript FROM session_search WHERE session_id='m1'"), "hello world");
    db.exec("DELETE FROM transcript_segments WHERE id = 'b'");
    // The trigger builds the text again from the rows that remain instead of taking out one word,
    // so this delete also clears the "hello" left over from the deferred one.
    EXPECT_EQ(db.value("SELECT transcript FROM session_search WHERE session_id='m1'"), "");

    // The summary column prefers the Markdown content over the older summary text.
    db.exec(
        "INSERT INTO ai_summaries(id, session_id, summary, model_used, created_at) VALUES ('s','m1','old','m','t')");
    // The content column is still NULL here, so the older summary text is what gets indexed.
    EXPECT_EQ(db.value("SELECT summary FROM session_search WHERE session_id='m1'"), "old");
    db.exec("UPDATE ai_summaries SET content = '# New' WHERE id = 's'");
    EXPECT_EQ(db.value("SELECT summary FROM session_search WHERE session_id='m1'"), "# New");
    db.exec("DELETE FROM ai_summaries WHERE id = 's'");
    // The index row stays with an empty summary, because it belongs to the meeting and not to the
    // summary.
    EXPECT_EQ(db.value("SELECT summary FROM session_search WHERE session_id='m1'"), "");

    ASSERT_TRUE(store->delete_session("m1"));
    EXPECT_THAT(db.rows("SELECT session_id FROM session_search"), ElementsAre(ElementsAre("m2")));
}

TEST_F(StoreTest, FollowUpQueueTakesOnlyAFirstGeneratedSummary) {
    auto store = open_store();
    ASSERT_TRUE(store);
    RawDb db = raw();
    // Both columns are set in one statement because a CHECK refuses enabled follow-ups without a
    // credential slot.
    db.exec("UPDATE work_follow_up_config SET enabled = 1, credential_slot = 'slot'");
    for (const char* id : {"gen", "pasted", "blank", "private", "again"})
        ASSERT_TRUE(store->insert_session(make_session(id, "2026-01-01T10:00:00+00:00"), true));
    // The meeting is made local-only before its summary arrives, so the queue has to look at the
    // mode at the moment of the insert.
    db.exec("INSERT INTO meeting_cloud_controls(session_id, mode) VALUES ('private', 'local_only')");
    // Puts the text into content and leaves the older summary column empty. The arguments go into
    // the SQL unescaped, so they must not contain a quote. The verb lets the last call replace a
    // row instead of adding one.
    auto summary = [&](const std::string& id, const std::string& content, const std::string& model,
                       const std::string& verb = "INSERT") {
        db.exec(verb + " INTO ai_summaries(id, session_id, summary, model_used, created_at, content) VALUES ('" + id +
                "-sum','" + id + "','','" + model + "','2026-01-01T11:00:00+00:00','" + content + "')");
    };
    // Only this one qualifies. The next three each fail for a single reason: the model name marks
    // pasted notes, the content is only spaces, or the meeting is local-only.
    summary("gen", "Decisions", "gpt");
    summary("pasted", "Decisions", "Notes (pasted)");
    summary("blank", "   ", "gpt");
    summary("private", "Decisions", "gpt");
    summary("again", "First", "gpt");
    // Takes away the event queued by the first summary, as if it had been dealt with. If replacing
    // the summary queued another, it would appear in the count below.
    db.exec("DELETE FROM work_follow_up_events WHERE session_id = 'again'");
    summary("again", "Regenerated", "gpt", "INSERT OR REPLACE");

    auto events = db.rows("SELECT id, session_id, timestamp FROM work_follow_up_events");
    ASSERT_EQ(events.size(), 1u);
    // The id is made up on each insert, so only its shape is checked: the prefix and 32 lowercase
    // hex digits.
    EXPECT_THAT(events[0][0], ::testing::MatchesRegex("evt_[0-9a-f]{32}"));
    EXPECT_EQ(events[0][1], "gen");
    // The event carries the time at which the summary was created, not the time at which it was
    // queued.
    EXPECT_EQ(events[0][2], "2026-01-01T11:00:00+00:00");

    // A meeting made local-only afterwards loses its queued event.
    db.exec(
        "INSERT INTO meeting_cloud_controls(session_id) VALUES ('gen');"
        "UPDATE meeting_cloud_controls SET mode = 'local_only' WHERE session_id = 'gen'");
    // The controls row goes in with its default mode first, so it is the update trigger that
    // cancels here and not the insert trigger.
    EXPECT_EQ(db.value("SELECT count(*) FROM work_follow_up_events"), "0");
}

}  // namespace
}  // namespace quorla::data::testing

#include "data/schema.h"

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

namespace quorla::data::schema {

namespace {

// The first five tables as their earliest CREATE statements had them; later columns arrive
// through kColumnAdditions so that old and new databases converge.
constexpr const char* kCoreTables = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    audio_path TEXT,
    source TEXT NOT NULL DEFAULT 'manual'
);
CREATE TABLE IF NOT EXISTS transcript_segments (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    text TEXT NOT NULL,
    is_final INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS ai_summaries (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL UNIQUE,
    summary TEXT NOT NULL,
    talking_points TEXT NOT NULL DEFAULT '[]',
    action_items TEXT NOT NULL DEFAULT '[]',
    model_used TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS action_items (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    assigned_to TEXT,
    due_date TEXT,
    priority TEXT NOT NULL DEFAULT 'medium',
    status TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT NOT NULL,
    completed_at TEXT,
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS user_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    model TEXT NOT NULL DEFAULT 'base',
    language TEXT NOT NULL DEFAULT 'auto',
    export_format TEXT NOT NULL DEFAULT 'markdown',
    audio_source TEXT NOT NULL DEFAULT 'automatic',
    openai_api_key TEXT,
    openai_model TEXT,
    detect_meetings INTEGER NOT NULL DEFAULT 1,
    reminder_timing TEXT DEFAULT 'at_due_date',
    obsidian_vault_path TEXT,
    obsidian_notes_folder TEXT NOT NULL DEFAULT 'Meetings',
    obsidian_people_folder TEXT NOT NULL DEFAULT 'People',
    obsidian_projects_folder TEXT NOT NULL DEFAULT 'Projects',
    obsidian_auto_export INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO user_settings (id, model, language, export_format, audio_source)
    VALUES (1, 'base', 'auto', 'markdown', 'automatic');
)sql";

struct ColumnAddition {
    const char* table;
    const char* column;
    const char* declaration;
};

// In this order; appended columns take their default in existing rows. Some entries already
// exist in databases made by kCoreTables and are added only to older ones.
constexpr ColumnAddition kColumnAdditions[] = {
    {"user_settings", "openai_api_key", "TEXT"},
    {"user_settings", "automatic_summaries", "INTEGER NOT NULL DEFAULT 0"},
    {"user_settings", "credential_cleanup_pending", "INTEGER NOT NULL DEFAULT 0"},
    {"user_settings", "openai_model", "TEXT"},
    {"user_settings", "ai_settings", "TEXT NOT NULL DEFAULT '{}'"},
    {"user_settings", "outcome_email_app", "TEXT"},
    {"user_settings", "outcome_calendar_app", "TEXT"},
    {"ai_summaries", "content", "TEXT"},
    {"action_items", "archived", "INTEGER NOT NULL DEFAULT 0"},
    {"user_settings", "live_transcription", "INTEGER NOT NULL DEFAULT 1"},
    {"user_settings", "speaker_labels", "INTEGER NOT NULL DEFAULT 1"},
    {"user_settings", "retain_audio", "INTEGER NOT NULL DEFAULT 1"},
    {"user_settings", "audio_retention_days",
     "INTEGER NOT NULL DEFAULT 1 CHECK(audio_retention_days BETWEEN 1 AND 30)"},
    {"sessions", "status", "TEXT NOT NULL DEFAULT 'ready'"},
    {"sessions", "last_error", "TEXT"},
    {"sessions", "notes", "TEXT NOT NULL DEFAULT ''"},
    {"sessions", "notes_revision", "INTEGER NOT NULL DEFAULT 0"},
    {"sessions", "audio_mode", "TEXT NOT NULL DEFAULT 'unknown'"},
    {"sessions", "audio_retention_managed", "INTEGER NOT NULL DEFAULT 0"},
    {"sessions", "audio_transcribed_at", "INTEGER"},
    {"transcript_segments", "speaker_id", "TEXT"},
    {"transcript_segments", "revision", "INTEGER NOT NULL DEFAULT 0"},
    {"user_settings", "reminder_timing", "TEXT DEFAULT 'at_due_date'"},
    {"user_settings", "obsidian_vault_path", "TEXT"},
    {"user_settings", "obsidian_notes_folder", "TEXT NOT NULL DEFAULT 'Meetings'"},
    {"user_settings", "obsidian_people_folder", "TEXT NOT NULL DEFAULT 'People'"},
    {"user_settings", "obsidian_projects_folder", "TEXT NOT NULL DEFAULT 'Projects'"},
    {"user_settings", "obsidian_auto_export", "INTEGER NOT NULL DEFAULT 0"},
    {"user_settings", "detect_meetings", "INTEGER NOT NULL DEFAULT 1"},
    {"user_settings", "use_calendar", "INTEGER NOT NULL DEFAULT 0"},
};

// Blank values some earlier versions could leave in the settings row. Best effort.
constexpr const char* kSettingsBackfills[] = {
    "UPDATE user_settings SET detect_meetings = 1 WHERE detect_meetings IS NULL",
    "UPDATE user_settings SET reminder_timing = 'at_due_date' WHERE reminder_timing IS NULL OR trim(reminder_timing) = "
    "''",
    "UPDATE user_settings SET obsidian_notes_folder = 'Meetings' WHERE obsidian_notes_folder IS NULL OR "
    "trim(obsidian_notes_folder) = ''",
    "UPDATE user_settings SET obsidian_people_folder = 'People' WHERE obsidian_people_folder IS NULL OR "
    "trim(obsidian_people_folder) = ''",
    "UPDATE user_settings SET obsidian_projects_folder = 'Projects' WHERE obsidian_projects_folder IS NULL OR "
    "trim(obsidian_projects_folder) = ''",
    "UPDATE user_settings SET obsidian_auto_export = 0 WHERE obsidian_auto_export IS NULL",
};

// The full-text index and what keeps it in line with meetings. These triggers never change
// once created; the summary and segment triggers below may. The index itself is created
// between the two batches (see kSearchTable).
constexpr const char* kSearchObjectsBeforeIndex = R"sql(
CREATE TABLE IF NOT EXISTS session_speakers (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    speaker_id TEXT NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY(session_id, speaker_id)
);
CREATE TABLE IF NOT EXISTS transcript_versions (
    id INTEGER PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    segments_json TEXT NOT NULL
);
)sql";

constexpr const char* kSearchObjectsAfterIndex = R"sql(
CREATE TRIGGER IF NOT EXISTS search_session_insert AFTER INSERT ON sessions BEGIN
    INSERT INTO session_search(rowid, session_id, title, notes, transcript, summary)
        VALUES (new.rowid, new.id, new.title, new.notes, '', '');
END;
CREATE TRIGGER IF NOT EXISTS search_session_update AFTER UPDATE OF title,notes ON sessions BEGIN
    UPDATE session_search SET title = new.title, notes = new.notes WHERE rowid = new.rowid;
END;
CREATE TRIGGER IF NOT EXISTS search_session_delete AFTER DELETE ON sessions BEGIN
    DELETE FROM session_search WHERE rowid = old.rowid;
END;
CREATE INDEX IF NOT EXISTS transcript_segments_session ON transcript_segments(session_id,start_ms);
CREATE INDEX IF NOT EXISTS transcript_versions_session ON transcript_versions(session_id);
CREATE INDEX IF NOT EXISTS action_items_session ON action_items(session_id);
CREATE TABLE IF NOT EXISTS search_index_state (
    id INTEGER PRIMARY KEY CHECK(id=1),
    deferred INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO search_index_state(id, deferred) VALUES (1, 0);
)sql";

// The full-text index. Its prefix index of two- and three-character prefixes keeps short
// words typed into the search box from expanding over thousands of indexed terms. An index
// stored under any other definition (older versions had no prefix index) is rebuilt at open;
// the text below is compared as SQLite stores it, so it is written on one line.
constexpr std::string_view kSearchTable =
    "session_search USING fts5(session_id UNINDEXED, title, notes, transcript, summary, "
    "tokenize='unicode61', prefix='2 3')";

// The tables FTS5 keeps an index in. Without one of them the index cannot be read or cleared
// row by row, so it is dropped and made anew (FTS5 cannot drop an index whose data or config
// table is gone either: then the open fails, as any use of the index would).
constexpr const char* kSearchShadowTables[] = {"session_search_data", "session_search_idx", "session_search_content",
                                               "session_search_docsize", "session_search_config"};

// Older segment triggers recomputed on every row; the current ones stand aside while a bulk
// writer has set search_index_state.deferred, which is also how an out-of-date one is told.
struct SegmentTrigger {
    const char* name;
    const char* event;
    const char* session_ids;
};
constexpr SegmentTrigger kSegmentTriggers[] = {
    {"search_segments_insert", "INSERT", "new.session_id"},
    {"search_segments_update", "UPDATE OF text,session_id", "old.session_id,new.session_id"},
    {"search_segments_delete", "DELETE", "old.session_id"},
};

// The summary triggers find the meeting's search row by its rowid, through the meetings'
// own key: the index's session_id column is not indexed, and older triggers that looked rows
// up by it read the whole index at every summary save. A stored text other than the current
// one is replaced.
struct SummaryTrigger {
    const char* name;
    const char* event;
    const char* summary;
    const char* row;  // which of new and old names the meeting
};
constexpr SummaryTrigger kSummaryTriggers[] = {
    {"search_summary_insert", "INSERT", "COALESCE(new.content,new.summary,'')", "new"},
    {"search_summary_update", "UPDATE", "COALESCE(new.content,new.summary,'')", "new"},
    {"search_summary_delete", "DELETE", "''", "old"},
};

constexpr const char* kAssistantObjects = R"sql(
CREATE TABLE IF NOT EXISTS assistant_preferences (
    id INTEGER PRIMARY KEY CHECK(id=1),
    enabled INTEGER NOT NULL DEFAULT 0,
    allow_drafts INTEGER NOT NULL DEFAULT 0,
    revision INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO assistant_preferences(id) VALUES(1);
CREATE TABLE IF NOT EXISTS assistant_meetings (
    session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS assistant_audit (
    id INTEGER PRIMARY KEY,
    created_at TEXT NOT NULL,
    tool TEXT NOT NULL,
    result TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS outcome_drafts (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    action_item_id TEXT REFERENCES action_items(id) ON DELETE SET NULL,
    channel TEXT NOT NULL,
    recipient TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    due_date TEXT,
    status TEXT NOT NULL DEFAULT 'draft',
    revision INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    idempotency_key TEXT UNIQUE
);
CREATE INDEX IF NOT EXISTS outcome_drafts_session ON outcome_drafts(session_id);
CREATE INDEX IF NOT EXISTS outcome_drafts_action ON outcome_drafts(action_item_id);
)sql";

constexpr const char* kCloudControls = R"sql(
CREATE TABLE IF NOT EXISTS meeting_cloud_controls (
    session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
    mode TEXT NOT NULL DEFAULT 'manual' CHECK(mode IN ('manual','automatic','local_only')),
    include_notes INTEGER NOT NULL DEFAULT 1,
    max_completion_tokens INTEGER NOT NULL DEFAULT 6000 CHECK(max_completion_tokens BETWEEN 1000 AND 6000),
    revision INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr ColumnAddition kCloudControlColumns[] = {
    {"meeting_cloud_controls", "max_requests", "INTEGER NOT NULL DEFAULT 1 CHECK(max_requests BETWEEN 1 AND 64)"},
};

// The relay queue. The older queue trigger, queue_first_work_follow_up, did not tell pasted
// summaries apart, so whatever it queued is dropped with it.
constexpr const char* kFollowUpObjects = R"sql(
CREATE TABLE IF NOT EXISTS work_follow_up_config (
    id INTEGER PRIMARY KEY CHECK(id = 1),
    enabled INTEGER NOT NULL DEFAULT 0,
    credential_slot TEXT,
    last_delivery_status TEXT,
    CHECK(enabled = 0 OR credential_slot IS NOT NULL)
);
INSERT OR IGNORE INTO work_follow_up_config(id) VALUES (1);
CREATE TABLE IF NOT EXISTS work_follow_up_events (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL UNIQUE REFERENCES sessions(id) ON DELETE CASCADE,
    timestamp TEXT NOT NULL,
    body TEXT,
    queued_at INTEGER NOT NULL DEFAULT (unixepoch()),
    retry_after INTEGER NOT NULL DEFAULT 0,
    attempts INTEGER NOT NULL DEFAULT 0
);
DELETE FROM work_follow_up_events
    WHERE EXISTS (SELECT 1 FROM sqlite_schema WHERE type='trigger' AND name='queue_first_work_follow_up');
DROP TRIGGER IF EXISTS queue_first_work_follow_up;
CREATE TRIGGER IF NOT EXISTS queue_first_generated_work_follow_up BEFORE INSERT ON ai_summaries
WHEN (SELECT enabled FROM work_follow_up_config WHERE id=1)=1
    AND NEW.model_used NOT LIKE '% (pasted)'
    AND length(trim(coalesce(nullif(NEW.content,''), NEW.summary)))>0
    AND NOT EXISTS (SELECT 1 FROM ai_summaries WHERE session_id=NEW.session_id)
    AND NOT EXISTS (SELECT 1 FROM meeting_cloud_controls WHERE session_id=NEW.session_id AND mode='local_only')
BEGIN
    INSERT INTO work_follow_up_events(id, session_id, timestamp)
        VALUES ('evt_' || lower(hex(randomblob(16))), NEW.session_id, NEW.created_at)
        ON CONFLICT(session_id) DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS cancel_pasted_work_follow_up AFTER INSERT ON ai_summaries
WHEN NEW.model_used LIKE '% (pasted)'
BEGIN
    DELETE FROM work_follow_up_events WHERE session_id=NEW.session_id;
END;
CREATE TRIGGER IF NOT EXISTS cancel_private_work_follow_up_insert AFTER INSERT ON meeting_cloud_controls
WHEN NEW.mode='local_only'
BEGIN
    DELETE FROM work_follow_up_events WHERE session_id=NEW.session_id;
END;
CREATE TRIGGER IF NOT EXISTS cancel_private_work_follow_up_update AFTER UPDATE OF mode ON meeting_cloud_controls
WHEN NEW.mode='local_only'
BEGIN
    DELETE FROM work_follow_up_events WHERE session_id=NEW.session_id;
END;
)sql";

// Stretches of a recording in which a source delivered no audio, kept for the meeting's detail.
// `source` is 'microphone' or 'system_audio'; 'all' marks a stretch stored before gaps were
// kept per source, when one was stored only while every source was lost.
constexpr const char* kRecordingGaps = R"sql(
CREATE TABLE IF NOT EXISTS recording_gaps (
    session_id TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'all',
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    cause TEXT NOT NULL,
    PRIMARY KEY (session_id, source, start_ms),
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE
);
)sql";

// The gaps of a store from before `source`: the table is rebuilt under the new key (two sources
// may lose audio from the same instant), its rows kept as stretches of every source.
constexpr const char* kRecordingGapSources = R"sql(
CREATE TABLE recording_gaps_by_source (
    session_id TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'all',
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    cause TEXT NOT NULL,
    PRIMARY KEY (session_id, source, start_ms),
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE
);
INSERT INTO recording_gaps_by_source(session_id, source, start_ms, end_ms, cause)
    SELECT session_id, 'all', start_ms, end_ms, cause FROM recording_gaps;
DROP TABLE recording_gaps;
ALTER TABLE recording_gaps_by_source RENAME TO recording_gaps;
)sql";

constexpr const char* kLateIndexes = R"sql(
CREATE INDEX IF NOT EXISTS sessions_audio_transcribed_at ON sessions(audio_transcribed_at) WHERE audio_path IS NOT NULL;
CREATE INDEX IF NOT EXISTS sessions_recent ON sessions(started_at DESC,id DESC);
CREATE INDEX IF NOT EXISTS transcript_live_rows ON transcript_segments(session_id) WHERE is_final = 0;
CREATE INDEX IF NOT EXISTS sessions_needing_attention ON sessions(status) WHERE status IN ('failed','interrupted');
CREATE INDEX IF NOT EXISTS sessions_unfinished ON sessions(status) WHERE status IN ('recording','processing') OR (ended_at IS NULL AND audio_path IS NOT NULL);
CREATE INDEX IF NOT EXISTS action_items_open ON action_items(created_at) WHERE status IS NOT 'done';
CREATE INDEX IF NOT EXISTS action_items_created ON action_items(created_at);
)sql";

// What the last complete upgrade left: the fingerprint of the schema it built and SQLite's schema
// cookie right after it. Any later change to tables, indexes or triggers (by anyone, VACUUM
// included) moves the cookie, and another schema has another fingerprint.
constexpr const char* kSchemaStamp = R"sql(
CREATE TABLE IF NOT EXISTS schema_stamp (
    id INTEGER PRIMARY KEY CHECK(id=1),
    fingerprint TEXT NOT NULL,
    schema_version INTEGER NOT NULL
);
)sql";

// Adds the column unless the table already has one of exactly that name.
Status add_column_if_missing(sqlite::Database& db, const ColumnAddition& addition) {
    TRY_ASSIGN(auto listing, db.prepare(fmt::format("PRAGMA table_info({})", addition.table)));
    while (true) {
        TRY_ASSIGN(bool row, listing.step());
        if (!row) break;
        TRY_ASSIGN(auto name, listing.column_text(1));
        if (name == addition.column) return {};
    }
    return db.execute(
        fmt::format("ALTER TABLE {} ADD COLUMN {} {}", addition.table, addition.column, addition.declaration));
}

std::string segment_trigger_sql(const SegmentTrigger& trigger) {
    return fmt::format(
        "DROP TRIGGER IF EXISTS {0};\n"
        "CREATE TRIGGER {0} AFTER {1} ON transcript_segments\n"
        "WHEN (SELECT deferred FROM search_index_state WHERE id=1) IS NOT 1\n"
        "BEGIN\n"
        "    UPDATE session_search SET transcript = {2}\n"
        "        WHERE rowid IN (SELECT rowid FROM sessions WHERE id IN ({3}));\n"
        "END;",
        trigger.name, trigger.event, search_transcript_sql("session_search.session_id"), trigger.session_ids);
}

// The text SQLite stores for the trigger (the statement without its closing semicolon).
std::string summary_trigger_sql(const SummaryTrigger& trigger) {
    return fmt::format(
        "CREATE TRIGGER {0} AFTER {1} ON ai_summaries BEGIN\n"
        "    UPDATE session_search SET summary = {2}\n"
        "        WHERE rowid IN (SELECT rowid FROM sessions WHERE id = {3}.session_id);\n"
        "END",
        trigger.name, trigger.event, trigger.summary, trigger.row);
}

Result<bool> summary_trigger_current(sqlite::Database& db, const SummaryTrigger& trigger) {
    TRY_ASSIGN(auto lookup, db.prepare("SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?1"));
    lookup.bind(1, std::string_view(trigger.name));
    TRY_ASSIGN(bool found, lookup.step());
    if (!found || lookup.column_type(0) != SQLITE_TEXT) return false;
    TRY_ASSIGN(auto sql, lookup.column_text(0));
    return sql == summary_trigger_sql(trigger);
}

Status ensure_summary_trigger(sqlite::Database& db, const SummaryTrigger& trigger) {
    TRY_ASSIGN(bool current, summary_trigger_current(db, trigger));
    if (current) return {};
    return db.execute(fmt::format("DROP TRIGGER IF EXISTS {};\n{};", trigger.name, summary_trigger_sql(trigger)));
}

// Keeps a segment trigger whose stored text already knows the deferral flag; otherwise
// replaces it (missing, NULL text, or an older trigger).
Status ensure_segment_trigger(sqlite::Database& db, const SegmentTrigger& trigger) {
    {
        // Scoped: the lookup must be finished before the schema changes.
        TRY_ASSIGN(auto lookup, db.prepare("SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?1"));
        lookup.bind(1, std::string_view(trigger.name));
        TRY_ASSIGN(bool found, lookup.step());
        if (found && lookup.column_type(0) == SQLITE_TEXT) {
            TRY_ASSIGN(auto sql, lookup.column_text(0));
            if (sql.find("search_index_state") != std::string::npos) return {};
        }
    }
    return db.execute(segment_trigger_sql(trigger));
}

// 64-bit FNV-1a over texts, each followed by a NUL.
class Fingerprint {
public:
    void add(std::string_view text) {
        for (const unsigned char c : text) m_hash = (m_hash ^ c) * 0x100000001b3ULL;
        m_hash = (m_hash ^ 0) * 0x100000001b3ULL;
    }
    std::string hex() const { return fmt::format("{:016x}", m_hash); }

private:
    std::uint64_t m_hash = 0xcbf29ce484222325ULL;
};

// The kinds of upgrade step. Each runs its statements and gives the same statements to the
// schema's fingerprint, so that a statement added to the upgrade changes the fingerprint too
// (a store stamped without it would otherwise never get it).

// A script run as it is; `in_transaction` for one that must never be left half done.
struct Script {
    const char* sql;
    bool in_transaction = false;

    Status run(sqlite::Database& db) const {
        if (!in_transaction) return db.execute(sql);
        TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(db));
        TRY(db.execute(sql));
        return transaction.commit();
    }
    void texts(std::vector<std::string>& out) const { out.emplace_back(sql); }
};

struct Columns {
    std::span<const ColumnAddition> additions;

    Status run(sqlite::Database& db) const {
        for (const auto& addition : additions) TRY(add_column_if_missing(db, addition));
        return {};
    }
    void texts(std::vector<std::string>& out) const {
        for (const auto& addition : additions)
            out.insert(out.end(), {addition.table, addition.column, addition.declaration});
    }
};

// Statements whose failure does not stop the upgrade.
struct BestEffort {
    std::span<const char* const> statements;

    Status run(sqlite::Database& db) const {
        for (const char* statement : statements) (void)db.execute(statement);
        return {};
    }
    void texts(std::vector<std::string>& out) const { out.insert(out.end(), statements.begin(), statements.end()); }
};

// The full-text index, created unless it is there, with the tables FTS5 keeps it in.
struct SearchTable {
    Status run(sqlite::Database& db) const {
        return db.execute(fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {}", kSearchTable));
    }
    void texts(std::vector<std::string>& out) const {
        out.emplace_back(kSearchTable);
        out.insert(out.end(), std::begin(kSearchShadowTables), std::end(kSearchShadowTables));
    }
};

struct SegmentTriggers {
    Status run(sqlite::Database& db) const {
        for (const auto& trigger : kSegmentTriggers) TRY(ensure_segment_trigger(db, trigger));
        return {};
    }
    void texts(std::vector<std::string>& out) const {
        for (const auto& trigger : kSegmentTriggers) out.push_back(segment_trigger_sql(trigger));
    }
};

struct SummaryTriggers {
    Status run(sqlite::Database& db) const {
        for (const auto& trigger : kSummaryTriggers) TRY(ensure_summary_trigger(db, trigger));
        return {};
    }
    void texts(std::vector<std::string>& out) const {
        for (const auto& trigger : kSummaryTriggers) out.push_back(summary_trigger_sql(trigger));
    }
};

// The full-text index compared with the meetings and rebuilt when they differ. It changes rows,
// not the schema, and SearchTable gives the definition it compares with to the fingerprint.
struct SearchIndexCheck {
    Status run(sqlite::Database& db) const { return ensure_search_index(db); }
    void texts(std::vector<std::string>&) const {}
};

// Rebuilds the gaps' table with its source, once: only while the table lacks that column.
struct GapSources {
    Status run(sqlite::Database& db) const {
        // Scoped: the lookup must be finished before the schema changes.
        {
            TRY_ASSIGN(auto listing,
                       db.prepare("SELECT count(*) FROM pragma_table_info('recording_gaps') WHERE name='source'"));
            TRY_ASSIGN(bool row, listing.step());
            if (!row) return fail("the gap table check returned no row");
            TRY_ASSIGN(auto found, listing.column_int64(0));
            if (found != 0) return {};
        }
        TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(db));
        TRY(db.execute(kRecordingGapSources));
        return transaction.commit();
    }
    void texts(std::vector<std::string>& out) const { out.emplace_back(kRecordingGapSources); }
};

using Step = std::variant<Script, Columns, BestEffort, SearchTable, SummaryTriggers, SegmentTriggers, SearchIndexCheck,
                          GapSources>;

// The upgrade, in order: what it runs and what the fingerprint is made of.
constexpr Step kUpgradeSteps[] = {
    Script{kCoreTables},
    Columns{kColumnAdditions},
    BestEffort{kSettingsBackfills},
    Script{kSearchObjectsBeforeIndex},
    SearchTable{},
    Script{kSearchObjectsAfterIndex},
    SummaryTriggers{},
    SegmentTriggers{},
    SearchIndexCheck{},
    Script{kAssistantObjects},
    Script{kCloudControls},
    Columns{kCloudControlColumns},
    // One transaction, as a half-made queue must never be left behind.
    Script{.sql = kFollowUpObjects, .in_transaction = true},
    Script{kRecordingGaps},
    GapSources{},
    Script{kLateIndexes},
    Script{kSchemaStamp},
};

}  // namespace

std::vector<std::string> fingerprinted_texts() {
    std::vector<std::string> texts;
    for (const auto& step : kUpgradeSteps) std::visit([&](const auto& kind) { kind.texts(texts); }, step);
    return texts;
}

std::string search_transcript_sql(std::string_view session_id) {
    return fmt::format(
        "COALESCE((SELECT group_concat(text,' ') FROM (SELECT text FROM transcript_segments "
        "WHERE transcript_segments.session_id = {} ORDER BY start_ms, id)),'')",
        session_id);
}

namespace {

// Whether the index is stored under the current definition with all of its tables.
Result<bool> search_index_definition_current(sqlite::Database& db) {
    {
        TRY_ASSIGN(auto lookup,
                   db.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name='session_search'"));
        TRY_ASSIGN(bool found, lookup.step());
        if (!found || lookup.column_type(0) != SQLITE_TEXT) return false;
        TRY_ASSIGN(auto sql, lookup.column_text(0));
        if (sql != fmt::format("CREATE VIRTUAL TABLE {}", kSearchTable)) return false;
    }
    TRY_ASSIGN(auto shadow, db.prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1"));
    for (const char* table : kSearchShadowTables) {
        shadow.reset();
        shadow.bind(1, std::string_view(table));
        TRY_ASSIGN(bool row, shadow.step());
        if (!row) return fail("the search index check returned no row");
        TRY_ASSIGN(auto count, shadow.column_int64(0));
        if (count != 1) return false;
    }
    return true;
}

// Whether the index has a row count other than that of sessions, or misses the row of some
// meeting under the meeting's own rowid and id. Reads FTS5's own tables: the content table's
// first column is session_id, and its leading bytes are all a row's check needs, where a read
// through the index would load every whole transcript. A row without its size entry in the
// docsize table is damage the engine would trip over when ranking.
//
// The content table's pages are most of the file, so they are walked once: each content row
// is matched to the meeting of its rowid and id. Rowids are unique on both sides, so as many
// matches as meetings means every meeting has its row, and as many rows means no row is extra.
Result<bool> search_index_mismatch(sqlite::Database& db) {
    TRY_ASSIGN(auto check,
               db.prepare("SELECT (SELECT count(*) FROM session_search_docsize) != (SELECT count(*) FROM sessions) "
                          "OR EXISTS (SELECT 1 FROM sessions s WHERE "
                          "NOT EXISTS (SELECT 1 FROM session_search_docsize d WHERE d.id = s.rowid)) "
                          "OR (SELECT count(*) != (SELECT count(*) FROM sessions) OR count(s.rowid) != (SELECT "
                          "count(*) FROM sessions) "
                          "FROM session_search_content c LEFT JOIN sessions s ON s.rowid = c.id AND s.id = c.c0)"));
    TRY_ASSIGN(bool row, check.step());
    if (!row) return fail("the search index check returned no row");
    TRY_ASSIGN(auto mismatch, check.column_int64(0));
    return mismatch != 0;
}

}  // namespace

// The rebuild drops and recreates the index rather than deleting its rows: deleting a row makes
// FTS5 tokenize its old text again to find its entries, which costs as much as indexing it, and
// fails outright when the index's own tables are damaged. One transaction: on failure the old
// index stays as it was.
Status ensure_search_index(sqlite::Database& db) {
    TRY_ASSIGN(bool current, search_index_definition_current(db));
    if (current) {
        TRY_ASSIGN(bool mismatch, search_index_mismatch(db));
        if (!mismatch) return {};
    }

    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(db));
    TRY(db.execute("DROP TABLE IF EXISTS session_search"));
    TRY(db.execute(fmt::format("CREATE VIRTUAL TABLE {}", kSearchTable)));
    TRY(db.execute(fmt::format(
        "INSERT INTO session_search(rowid, session_id, title, notes, transcript, summary) "
        "SELECT s.rowid, s.id, s.title, s.notes, {}, "
        "COALESCE((SELECT COALESCE(a.content, a.summary, '') FROM ai_summaries a WHERE a.session_id = s.id), '') "
        "FROM sessions s",
        search_transcript_sql("s.id"))));
    return transaction.commit();
}

namespace {

// Every table, index and trigger of the current schema with its columns, as an upgrade of an
// empty database in memory leaves them: what an up-to-date file must hold.
struct SchemaShape {
    std::set<std::pair<std::string, std::string>> objects;  // (type, name)
    std::map<std::string, std::set<std::string>> columns;   // table -> column names
};

Result<SchemaShape> read_shape(sqlite::Database& db) {
    SchemaShape shape;
    TRY_ASSIGN(auto listing,
               db.prepare("SELECT type, name FROM sqlite_master WHERE type IN ('table','index','trigger')"));
    while (true) {
        TRY_ASSIGN(bool row, listing.step());
        if (!row) break;
        TRY_ASSIGN(auto type, listing.column_text(0));
        TRY_ASSIGN(auto name, listing.column_text(1));
        shape.objects.emplace(std::move(type), std::move(name));
    }
    for (const auto& [type, name] : shape.objects) {
        if (type != "table") continue;
        TRY_ASSIGN(auto info, db.prepare(fmt::format("PRAGMA table_info(\"{}\")", name)));
        auto& names = shape.columns[name];
        while (true) {
            TRY_ASSIGN(bool row, info.step());
            if (!row) break;
            TRY_ASSIGN(auto column, info.column_text(1));
            names.insert(std::move(column));
        }
    }
    return shape;
}

Result<SchemaShape> make_reference_shape() {
    TRY_ASSIGN(auto memory, sqlite::Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    TRY(upgrade(memory));
    return read_shape(memory);
}

const Result<SchemaShape>& reference_shape() {
    static const Result<SchemaShape> shape = make_reference_shape();
    return shape;
}

// Whether one query answers true (a non-zero integer).
Result<bool> holds(sqlite::Database& db, const std::string& sql) {
    TRY_ASSIGN(auto query, db.prepare(sql));
    TRY_ASSIGN(bool row, query.step());
    if (!row) return fail("the schema check returned no row");
    TRY_ASSIGN(auto value, query.column_int64(0));
    return value != 0;
}

// The rows of the single-row tables, no blank for the backfills to fill, no older queue
// trigger, and a full-text index in line with the meetings: what the stamp cannot vouch for, as
// writes that leave the schema alone can change it.
Result<bool> rows_current(sqlite::Database& db) {
    TRY_ASSIGN(bool rows, holds(db,
                                "SELECT EXISTS(SELECT 1 FROM user_settings WHERE id=1) "
                                "AND EXISTS(SELECT 1 FROM search_index_state WHERE id=1) "
                                "AND EXISTS(SELECT 1 FROM assistant_preferences WHERE id=1) "
                                "AND EXISTS(SELECT 1 FROM work_follow_up_config WHERE id=1) "
                                "AND NOT EXISTS(SELECT 1 FROM sqlite_master WHERE type='trigger' "
                                "AND name='queue_first_work_follow_up')"));
    if (!rows) return false;
    for (const std::string_view backfill : kSettingsBackfills) {
        const auto where = backfill.find(" WHERE ");
        TRY_ASSIGN(bool blank,
                   holds(db, fmt::format("SELECT EXISTS(SELECT 1 FROM user_settings{})", backfill.substr(where))));
        if (blank) return false;
    }
    TRY_ASSIGN(bool mismatch, search_index_mismatch(db));
    return !mismatch;
}

// Everything but the objects and columns that an upgrade could still change: the rows above,
// the summary and segment triggers' text and the full-text index's definition.
Result<bool> contents_current(sqlite::Database& db) {
    TRY_ASSIGN(bool rows, rows_current(db));
    if (!rows) return false;
    for (const auto& trigger : kSegmentTriggers) {
        TRY_ASSIGN(auto lookup, db.prepare("SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?1"));
        lookup.bind(1, std::string_view(trigger.name));
        TRY_ASSIGN(bool found, lookup.step());
        if (!found || lookup.column_type(0) != SQLITE_TEXT) return false;
        TRY_ASSIGN(auto sql, lookup.column_text(0));
        if (sql.find("search_index_state") == std::string::npos) return false;
    }
    for (const auto& trigger : kSummaryTriggers) {
        TRY_ASSIGN(bool current, summary_trigger_current(db, trigger));
        if (!current) return false;
    }
    return search_index_definition_current(db);
}

std::string make_fingerprint() {
    Fingerprint fingerprint;
    for (const auto& text : fingerprinted_texts()) fingerprint.add(text);
    return fingerprint.hex();
}

const std::string& schema_fingerprint() {
    static const std::string fingerprint = make_fingerprint();
    return fingerprint;
}

Result<std::int64_t> schema_cookie(sqlite::Database& db) {
    TRY_ASSIGN(auto query, db.prepare("PRAGMA schema_version"));
    TRY_ASSIGN(bool row, query.step());
    if (!row) return fail("PRAGMA schema_version returned no row");
    return query.column_int64(0);
}

// Whether the stamp names this schema and the schema is as the stamp left it. A store without
// a stamp (older versions made none) answers false.
Result<bool> stamp_matches(sqlite::Database& db) {
    TRY_ASSIGN(bool present,
               holds(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='schema_stamp'"));
    if (!present) return false;
    TRY_ASSIGN(auto query, db.prepare("SELECT fingerprint, schema_version FROM schema_stamp WHERE id=1"));
    TRY_ASSIGN(bool row, query.step());
    if (!row || query.column_type(0) != SQLITE_TEXT) return false;
    TRY_ASSIGN(auto fingerprint, query.column_text(0));
    TRY_ASSIGN(auto version, query.column_int64(1));
    TRY_ASSIGN(auto cookie, schema_cookie(db));
    return fingerprint == schema_fingerprint() && version == cookie;
}

// The whole comparison with a freshly built schema, for a store whose stamp does not match.
Result<bool> matches_reference(sqlite::Database& db) {
    const auto& reference = reference_shape();
    if (!reference) return fail(reference.error());
    TRY_ASSIGN(auto shape, read_shape(db));
    for (const auto& object : reference->objects)
        if (!shape.objects.contains(object)) return false;
    for (const auto& [table, names] : reference->columns) {
        const auto found = shape.columns.find(table);
        if (found == shape.columns.end()) return false;
        for (const auto& name : names)
            if (!found->second.contains(name)) return false;
    }
    return contents_current(db);
}

}  // namespace

Result<bool> is_current(sqlite::Database& db) {
    // One snapshot, read only: in the write-ahead journal it never waits for a writer.
    TRY_ASSIGN(auto snapshot, sqlite::Transaction::begin_read(db));
    TRY_ASSIGN(bool stamped, stamp_matches(db));
    bool current = false;
    if (stamped) {
        TRY_ASSIGN(current, rows_current(db));
    } else {
        TRY_ASSIGN(current, matches_reference(db));
    }
    TRY(snapshot.commit());
    return current;
}

Status bring_up_to_date(sqlite::Database& db) {
    // A failed check only costs the upgrade it would have spared.
    const auto current = is_current(db);
    if (current && *current) return db.execute("PRAGMA foreign_keys = ON;");
    return upgrade(db);
}

Status stamp_current(sqlite::Database& db) {
    TRY_ASSIGN(auto cookie, schema_cookie(db));
    TRY_ASSIGN(
        auto write,
        db.prepare(
            "INSERT INTO schema_stamp(id, fingerprint, schema_version) VALUES (1, ?1, ?2) "
            "ON CONFLICT(id) DO UPDATE SET fingerprint=excluded.fingerprint, schema_version=excluded.schema_version"));
    write.bind(1, std::string_view(schema_fingerprint()));
    write.bind(2, cookie);
    TRY(write.step());
    return {};
}

Status upgrade(sqlite::Database& db) {
    for (const auto& step : kUpgradeSteps) TRY(std::visit([&](const auto& kind) { return kind.run(db); }, step));
    TRY(db.execute("PRAGMA foreign_keys = ON;"));
    return stamp_current(db);
}

}  // namespace quorla::data::schema

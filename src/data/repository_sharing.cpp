// What the assistant bridge may do and see: its switches under a revision, the meetings the
// user shared with it, its audit trail, and which meetings have a summary worth serving.
// None of these open a transaction: each is one statement, or reads with no write between.

#include "core/time.h"
#include "data/repository.h"

namespace quorla::data {

namespace {

// The trail keeps the newest records only.
constexpr int kAuditKept = 500;
constexpr int kAuditListed = 10;

// Column 0 of every row.
Result<std::unordered_set<std::string>> collect_ids(sqlite::Statement& query) {
    std::unordered_set<std::string> ids;
    while (true) {
        TRY_ASSIGN(bool row, query.step());
        if (!row) return ids;
        TRY_ASSIGN(auto id, query.column_text(0));
        ids.insert(std::move(id));
    }
}

}  // namespace

Result<AssistantPreferences> Repository::assistant_preferences() {
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query, db.prepare("SELECT enabled,allow_drafts,revision FROM assistant_preferences WHERE id=1"));
    TRY_ASSIGN(bool row, query.step());
    if (!row) return fail("Query returned no rows");
    AssistantPreferences p;
    TRY_ASSIGN(p.enabled, query.column_bool(0));
    TRY_ASSIGN(p.allow_drafts, query.column_bool(1));
    TRY_ASSIGN(p.revision, query.column_int64(2));
    return p;
}

Result<AssistantPreferences> Repository::save_assistant_preferences(const AssistantPreferences& preferences) {
    {
        std::lock_guard lock(m_mutex);
        TRY_ASSIGN(auto update,
                   m_db.prepare("UPDATE assistant_preferences SET enabled=?1,allow_drafts=?2,revision=revision+1 "
                                "WHERE id=1 AND revision=?3"));
        update.bind_bool(1, preferences.enabled).bind_bool(2, preferences.allow_drafts).bind(3, preferences.revision);
        TRY(update.run());
        if (m_db.changes() != 1) return fail("Connection settings changed. Reload before saving.");
    }
    // Re-read under a lock of its own: the caller gets whatever is stored at that moment.
    return assistant_preferences();
}

Result<std::unordered_set<std::string>> Repository::shared_meeting_ids() {
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query, db.prepare("SELECT session_id FROM assistant_meetings"));
    return collect_ids(query);
}

Status Repository::share_meeting(std::string_view session_id, bool shared) {
    std::lock_guard lock(m_mutex);
    // IGNORE covers only the repeated id: an unknown meeting still fails its foreign key.
    TRY_ASSIGN(auto statement, m_db.prepare(shared ? "INSERT OR IGNORE INTO assistant_meetings(session_id) VALUES(?1)"
                                                   : "DELETE FROM assistant_meetings WHERE session_id=?1"));
    statement.bind(1, session_id);
    return statement.run();
}

// A broken trail must never block a tool call of the bridge, so failures are dropped here.
void Repository::audit_assistant(std::string_view tool, std::string_view result) {
    (void)audit_assistant_at(now_rfc3339(), tool, result);
}

Status Repository::audit_assistant_at(std::string_view created_at, std::string_view tool, std::string_view result) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto insert, m_db.prepare("INSERT INTO assistant_audit(created_at,tool,result) VALUES(?1,?2,?3)"));
    insert.bind(1, created_at).bind(2, tool).bind(3, result);
    const Status inserted = insert.run();
    // Trimmed whether or not the insert worked.
    if (auto trim = m_db.prepare(
            "DELETE FROM assistant_audit WHERE id NOT IN (SELECT id FROM assistant_audit ORDER BY id DESC LIMIT ?1)")) {
        trim->bind(1, std::int64_t{kAuditKept});
        (void)trim->run();
    }
    return inserted;
}

Result<std::vector<AssistantAudit>> Repository::assistant_audit() {
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query, db.prepare("SELECT created_at,tool,result FROM assistant_audit ORDER BY id DESC LIMIT ?1"));
    query.bind(1, std::int64_t{kAuditListed});
    std::vector<AssistantAudit> records;
    while (true) {
        TRY_ASSIGN(bool row, query.step());
        if (!row) return records;
        AssistantAudit record;
        TRY_ASSIGN(record.created_at, query.column_text(0));
        TRY_ASSIGN(record.tool, query.column_text(1));
        TRY_ASSIGN(record.result, query.column_text(2));
        records.push_back(std::move(record));
    }
}

Result<std::unordered_set<std::string>> Repository::summarized_ids() {
    auto [lock, db] = reader();
    // Markdown content, else the older layout's text or lists; blank text still counts.
    TRY_ASSIGN(auto query,
               db.prepare("SELECT session_id FROM ai_summaries WHERE COALESCE(NULLIF(content,''),NULLIF(summary,''),"
                          "NULLIF(talking_points,'[]'),NULLIF(action_items,'[]'),'')<>''"));
    return collect_ids(query);
}

}  // namespace quorla::data

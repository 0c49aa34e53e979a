/*
 * Runs single statements on the summary and action item tables through the caller's connection,
 * handing any SQLite error back. No transaction is opened here, so a version check and the write
 * that depends on it hold together only inside the caller's.
 */
#include "data/summary_rows.h"

namespace quorla::data {

Result<std::optional<std::string>> stored_summary_version(sqlite::Database& db, std::string_view session_id) {
    TRY_ASSIGN(auto query, db.prepare("SELECT created_at FROM ai_summaries WHERE session_id=?1"));
    query.bind(1, session_id);
    TRY_ASSIGN(bool row, query.step());
    // No row is a normal answer, kept apart from an error: the outer Result succeeds and the inner
    // optional is empty.
    if (!row) return std::optional<std::string>{};
    TRY_ASSIGN(auto created_at, query.column_text(0));
    return std::optional<std::string>(std::move(created_at));
}

// REPLACE deletes the row that clashes on a unique column and inserts a fresh one, so nothing of
// the old row survives, its id included. The summary text goes into `content`; the three fixed
// values fill columns this layout leaves blank.
Status replace_summary_row(sqlite::Database& db, const AISummary& summary) {
    TRY_ASSIGN(
        auto insert,
        db.prepare(
            "INSERT OR REPLACE INTO ai_summaries (id, session_id, summary, talking_points, action_items, content, "
            "model_used, created_at) VALUES (?1, ?2, '', '[]', '[]', ?3, ?4, ?5)"));
    insert.bind(1, std::string_view(summary.id))
        .bind(2, std::string_view(summary.session_id))
        .bind(3, std::string_view(summary.content))
        .bind(4, std::string_view(summary.model_used))
        .bind(5, std::string_view(summary.created_at));
    return insert.run();
}

Result<std::int64_t> count_action_items(sqlite::Database& db, std::string_view session_id) {
    TRY_ASSIGN(auto count, db.prepare("SELECT count(*) FROM action_items WHERE session_id = ?1"));
    count.bind(1, session_id);
    TRY_ASSIGN(bool row, count.step());
    // count(*) gives one row even for a meeting without items (0), so a missing row is an error.
    if (!row) return fail("the action item count returned no row");
    return count.column_int64(0);
}

}  // namespace quorla::data

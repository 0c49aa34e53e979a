// Action items: listing, edits, the archive mark, deletion, bulk status changes and the items
// due for a reminder. Every write keeps the invariant that an archived item is done.

#include <algorithm>
#include <iterator>

#include "data/repository.h"
#include "data/session_sql.h"

namespace quorla::data {

namespace {

// The column order is a contract with read_action_item, which reads by position: id is 0 and
// archived is 10. A new column belongs at the end, or every later index there must move with it.
// The text stops after the table name, so callers append clauses that begin with a space.
constexpr std::string_view kItemColumns =
    "SELECT id, session_id, title, description, assigned_to, due_date, priority, status, created_at, "
    "completed_at, archived FROM action_items";

// Lenient for the two enumerations: a value that is not text reads as '' and so as the
// fallback, like any unknown text. Every other column must read as its type.
Result<ActionItem> read_action_item(const sqlite::Statement& row) {
    ActionItem a;
    TRY_ASSIGN(a.id, row.column_text(0));
    TRY_ASSIGN(a.session_id, row.column_text(1));
    TRY_ASSIGN(a.title, row.column_text(2));
    TRY_ASSIGN(a.description, row.column_optional_text(3));
    TRY_ASSIGN(a.assigned_to, row.column_optional_text(4));
    TRY_ASSIGN(a.due_date, row.column_optional_text(5));
    a.priority = action_priority_from_str(row.column_text(6).value_or(""));
    a.status = action_item_status_from_str(row.column_text(7).value_or(""));
    TRY_ASSIGN(a.created_at, row.column_text(8));
    TRY_ASSIGN(a.completed_at, row.column_optional_text(9));
    // The mark is stored as an integer, and any value other than 0 reads as archived.
    TRY_ASSIGN(auto archived, row.column_int64(10));
    a.archived = archived != 0;
    return a;
}

// Sets status and completion time, and keeps the archive mark only for a done item.
constexpr std::string_view kSetStatus =
    "UPDATE action_items SET status = ?2, completed_at = ?3, "
    "archived = CASE WHEN ?2 = 'done' THEN archived ELSE 0 END WHERE id = ?1";

}  // namespace

Result<std::vector<ActionItem>> Repository::get_action_items(std::optional<std::string_view> session_id,
                                                             std::optional<std::string_view> status) {
    // The lock shares the scope of the database handle, so it is held until the rows have been
    // read.
    auto [lock, db] = reader();
    // The always-true term lets each filter be appended as another AND, whichever of them are
    // present. With neither filter the query lists every item.
    std::string sql = std::string(kItemColumns) + " WHERE 1=1";
    int next = 1;
    // Placeholders are numbered as they are added. With both filters, session_id is ?1 and status
    // is ?2; with status alone, status is ?1. Only these numbers enter the SQL text, while the
    // values are bound.
    if (session_id) sql += " AND session_id = ?" + std::to_string(next++);
    if (status) sql += " AND status = ?" + std::to_string(next++);
    sql += " ORDER BY created_at DESC";
    TRY_ASSIGN(auto query, db.prepare(sql));
    // Counting restarts so that the binds repeat the order in which the placeholders were added. A
    // new filter must take the same place in both sequences.
    next = 1;
    if (session_id) query.bind(next++, *session_id);
    if (status) query.bind(next++, *status);
    return sqlite::read_rows(query, read_action_item);
}

// Gathers the rows for one span of time, from included and until excluded, so a meeting that
// starts exactly at until belongs to the next span. The bounds are bound as text and need the same
// format as the stored timestamps.
Result<ActivityRows> Repository::activity_rows(std::string_view from, std::string_view until,
                                               std::size_t latest_count) {
    auto [lock, db] = reader();
    // One read transaction covers all the queries below, so the lists, the count and the
    // summarized ids describe the same state even if a write lands between them.
    TRY_ASSIGN(auto snapshot, sqlite::Transaction::begin_read(db));
    ActivityRows rows;
    {
        TRY_ASSIGN(auto query, db.prepare("SELECT " + kSessionColumns +
                                          " FROM sessions WHERE started_at >= ?1 AND started_at < ?2 "
                                          "ORDER BY started_at DESC,id DESC"));
        query.bind(1, from).bind(2, until);
        TRY_ASSIGN(rows.started_within, sqlite::read_rows(query, read_session));
    }
    {
        // These rows ignore the span. The id breaks ties between equal start times, which keeps
        // the cut made by LIMIT stable.
        TRY_ASSIGN(auto query, db.prepare("SELECT " + kSessionColumns +
                                          " FROM sessions ORDER BY started_at DESC,id DESC LIMIT ?1"));
        query.bind(1, static_cast<std::int64_t>(latest_count));
        TRY_ASSIGN(rows.latest, sqlite::read_rows(query, read_session));
    }
    // Taken from the latest meetings and not from the span, so an empty span still reports true
    // when older meetings exist. It needs a latest_count of at least 1, as LIMIT 0 returns no
    // rows.
    rows.any_meeting = !rows.latest.empty();
    {
        // The same terms as the partial index sessions_needing_attention, which serves it.
        TRY_ASSIGN(auto query, db.prepare("SELECT count(*) FROM sessions WHERE status IN ('failed','interrupted')"));
        TRY_ASSIGN(bool row, query.step());
        // An aggregate without GROUP BY yields one row even for an empty table, so a missing row
        // is an error and not a count of zero.
        if (!row) return fail("the count of meetings needing attention returned no row");
        TRY_ASSIGN(auto count, query.column_int64(0));
        rows.needing_attention = static_cast<std::uint64_t>(count);
    }
    {
        // Open items through the partial index action_items_open, done ones through
        // action_items_created.
        TRY_ASSIGN(auto open,
                   db.prepare(std::string(kItemColumns) + " WHERE status IS NOT 'done' ORDER BY created_at DESC"));
        // Open items come back whatever their date. IS NOT also matches a NULL status, which a
        // plain != would drop.
        TRY_ASSIGN(rows.items, sqlite::read_rows(open, read_action_item));
        // Done items are limited by when they were created, not when they were completed. IS and
        // IS NOT split the table cleanly, so no item is read by both queries.
        TRY_ASSIGN(auto done, db.prepare(std::string(kItemColumns) +
                                         " WHERE created_at >= ?1 AND created_at < ?2 AND status IS 'done' "
                                         "ORDER BY created_at DESC"));
        done.bind(1, from).bind(2, until);
        TRY_ASSIGN(auto done_items, sqlite::read_rows(done, read_action_item));
        // The combined list is not sorted as a whole: open items come first, newest first, then
        // the done ones, newest first.
        std::ranges::move(done_items, std::back_inserter(rows.items));
    }
    {
        // As summarized_ids, for the meetings of the span.
        TRY_ASSIGN(
            auto query,
            db.prepare(
                "SELECT a.session_id FROM sessions s JOIN ai_summaries a ON a.session_id = s.id "
                "WHERE s.started_at >= ?1 AND s.started_at < ?2 AND COALESCE(NULLIF(a.content,''),NULLIF(a.summary,''),"
                "NULLIF(a.talking_points,'[]'),NULLIF(a.action_items,'[]'),'')<>''"));
        // NULLIF turns an empty text or an empty JSON list into NULL, and COALESCE takes the first
        // part left. A row with content '' and talking_points '[]' but one entry in action_items
        // still counts as summarized; one with all four empty does not.
        query.bind(1, from).bind(2, until);
        while (true) {
            TRY_ASSIGN(bool row, query.step());
            if (!row) break;
            TRY_ASSIGN(auto id, query.column_text(0));
            rows.summarized.insert(std::move(id));
        }
    }
    TRY(snapshot.commit());
    return rows;
}

// Overwrites the editable columns, so an empty optional clears its column. The session and
// creation time are not written, and item.archived is ignored: the stored mark stays if the new
// status is done and is cleared otherwise. An unknown id changes nothing and is not an error.
Status Repository::update_action_item(const ActionItem& item) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(
        auto update,
        m_db.prepare(
            "UPDATE action_items SET title = ?2, description = ?3, assigned_to = ?4, due_date = ?5, priority = ?6, "
            "status = ?7, completed_at = ?8, archived = CASE WHEN ?7 = 'done' THEN archived ELSE 0 END WHERE id = ?1"));
    update.bind(1, std::string_view(item.id))
        .bind(2, std::string_view(item.title))
        .bind(3, item.description)
        .bind(4, item.assigned_to)
        .bind(5, item.due_date)
        .bind(6, stored_value(item.priority))
        .bind(7, stored_value(item.status))
        .bind(8, item.completed_at);
    return update.run();
}

// Clearing the mark is allowed for any item, while setting it needs the stored status to be done.
// Returns false when no row matched, either because the id is unknown or because an open item was
// to be archived. Repeating the current value still returns true, since SQLite counts matched
// rows.
Result<bool> Repository::set_action_item_archived(std::string_view id, bool archived) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto update,
               m_db.prepare("UPDATE action_items SET archived = ?2 WHERE id = ?1 AND (?2 = 0 OR status = 'done')"));
    update.bind(1, id).bind_bool(2, archived);
    TRY(update.run());
    // Read under the same lock as the update, so another write through this connection cannot
    // replace the count first.
    return m_db.changes() > 0;
}

Status Repository::delete_action_item(std::string_view id) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto remove, m_db.prepare("DELETE FROM action_items WHERE id = ?1"));
    remove.bind(1, id);
    return remove.run();
}

// Applies one status and completion time to all the ids, or to none if a step fails. Unknown ids
// are passed over, and a repeated id just gets the same values again. Without completed_at the
// stored time is cleared, also when the status is done.
Status Repository::bulk_update_action_item_status(const std::vector<std::string>& ids, std::string_view status,
                                                  std::optional<std::string_view> completed_at) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(m_db));
    {
        TRY_ASSIGN(auto update, m_db.prepare(kSetStatus));
        for (const auto& id : ids) {
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            update.reset();
            update.bind(1, std::string_view(id)).bind(2, status).bind(3, completed_at);
            TRY(update.run());
        }
    }
    return transaction.commit();
}

// The cutoff is inclusive and compared as text, earliest due date first. With cutoff 2025-03-10,
// an item due 2025-03-10 is returned, but one stored as 2025-03-10T09:00 is not, because the
// longer text sorts after it.
Result<std::vector<ActionItem>> Repository::get_due_action_items(std::string_view cutoff_date) {
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query, db.prepare(std::string(kItemColumns) +
                                      " WHERE due_date IS NOT NULL AND due_date <= ?1 AND status != 'done'"
                                      " ORDER BY due_date ASC"));
    query.bind(1, cutoff_date);
    return sqlite::read_rows(query, read_action_item);
}

}  // namespace quorla::data

// Meeting rows: create, end, status, rename, reads and paging, delete.

#include <chrono>

#include "core/log.h"
#include "data/repository.h"
#include "data/session_sql.h"

namespace quorla::data {

// Turns one row into a Session for get_session, get_sessions, get_sessions_page and
// interrupted_sessions. Columns are read by position, so the order here must match
// kSessionColumns, which those queries select; a change to one needs the same change to the other.
// The first column that cannot be read ends the call with its error, and no partly filled Session
// gets out.
Result<Session> Repository::read_session(const sqlite::Statement& row) {
    Session s;
    TRY_ASSIGN(s.id, row.column_text(0));
    TRY_ASSIGN(s.title, row.column_text(1));
    TRY_ASSIGN(s.started_at, row.column_text(2));
    TRY_ASSIGN(s.ended_at, row.column_optional_text(3));
    TRY_ASSIGN(s.audio_path, row.column_optional_text(4));
    TRY_ASSIGN(auto source, row.column_text(5));
    s.source = session_source_from_str(source);
    TRY_ASSIGN(s.status, row.column_text(6));
    TRY_ASSIGN(s.last_error, row.column_optional_text(7));
    TRY_ASSIGN(s.notes, row.column_text(8));
    TRY_ASSIGN(s.notes_revision, row.column_int64(9));
    TRY_ASSIGN(s.audio_mode, row.column_text(10));
    TRY_ASSIGN(s.audio_expires_at, row.column_optional_int64(11));
    return s;
}

// A plain INSERT, so a row that breaks a constraint comes back as an error and never overwrites a
// stored meeting. retention_managed goes straight into its column because read_session does not
// fill such a field, and the session's audio_expires_at is not stored here.
Status Repository::insert_session(const Session& session, bool retention_managed) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(
        auto insert,
        m_db.prepare(
            "INSERT INTO sessions (id, title, started_at, ended_at, audio_path, source, status, last_error, notes, "
            "notes_revision, audio_mode, audio_retention_managed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
            "?11, ?12)"));
    insert.bind(1, std::string_view(session.id))
        .bind(2, std::string_view(session.title))
        .bind(3, std::string_view(session.started_at))
        .bind(4, session.ended_at)
        .bind(5, session.audio_path)
        .bind(6, stored_value(session.source))
        .bind(7, std::string_view(session.status))
        .bind(8, session.last_error)
        .bind(9, std::string_view(session.notes))
        .bind(10, session.notes_revision)
        .bind(11, std::string_view(session.audio_mode))
        .bind_bool(12, retention_managed);
    return insert.run();
}

// Both columns are overwritten: passing no audio_path stores NULL and drops a path saved earlier,
// it does not keep it. An id that matches no meeting updates nothing and still succeeds.
Status Repository::update_session_end(std::string_view id, std::string_view ended_at,
                                      std::optional<std::string_view> audio_path) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto update, m_db.prepare("UPDATE sessions SET ended_at = ?1, audio_path = ?2 WHERE id = ?3"));
    update.bind(1, ended_at).bind(2, audio_path).bind(3, id);
    return update.run();
}

// remove_recording_audio calls this once the file is gone. The transcription time is cleared with
// the path, and since a comparison with NULL never holds, purge_expired_audio cannot judge audio
// attached later by the old time.
Status Repository::clear_audio_path(std::string_view id) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto update,
               m_db.prepare("UPDATE sessions SET audio_path = NULL, audio_transcribed_at = NULL WHERE id = ?1"));
    update.bind(1, id);
    return update.run();
}

// Passing no last_error clears the stored one. The status text steers other queries: 'recording'
// and 'processing' make interrupted_sessions return the meeting and keep its audio out of the
// purge.
Status Repository::set_session_status(std::string_view id, std::string_view status,
                                      std::optional<std::string_view> last_error) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto update, m_db.prepare("UPDATE sessions SET status=?2,last_error=?3 WHERE id=?1"));
    update.bind(1, id).bind(2, status).bind(3, last_error);
    return update.run();
}

Status Repository::rename_session(std::string_view id, std::string_view title) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto update, m_db.prepare("UPDATE sessions SET title = ?1 WHERE id = ?2"));
    update.bind(1, title).bind(2, id);
    return update.run();
}

Result<bool> Repository::rename_session_if_titled(std::string_view id, std::string_view expected,
                                                  std::string_view title) {
    std::lock_guard lock(m_mutex);
    // Comparing the title inside the UPDATE leaves no gap between check and write: if "Draft" is
    // expected but the meeting is now called "Budget", no row matches and the newer title stays.
    TRY_ASSIGN(auto update, m_db.prepare("UPDATE sessions SET title = ?1 WHERE id = ?2 AND title = ?3"));
    update.bind(1, title).bind(2, id).bind(3, expected);
    TRY(update.run());
    // Read under the same lock, before another write can change the count. False means either a
    // different title or a missing meeting.
    return m_db.changes() > 0;
}

Result<std::optional<Session>> Repository::get_session(std::string_view id) {
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query, db.prepare("SELECT " + kSessionColumns + " FROM sessions WHERE id = ?1"));
    query.bind(1, id);
    TRY_ASSIGN(bool row, query.step());
    // A missing meeting is an empty optional, not an error; callers such as save_notes turn it
    // into meeting_gone.
    if (!row) return std::optional<Session>{};
    TRY_ASSIGN(auto session, read_session(query));
    return std::optional<Session>(std::move(session));
}

Result<std::vector<Session>> Repository::get_sessions() {
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query, db.prepare("SELECT " + kSessionColumns + " FROM sessions ORDER BY started_at DESC"));
    return sqlite::read_rows(query, read_session);
}

// Keyset paging: (started_at, id) row values compare like the ORDER BY, so pages neither
// repeat nor skip meetings that share a start instant, and newer meetings do not shift them.
Result<std::vector<Session>> Repository::get_sessions_page(std::uint32_t page_size,
                                                           const std::optional<SessionCursor>& cursor) {
    auto [lock, db] = reader();
    std::string sql = "SELECT " + kSessionColumns + " FROM sessions";
    // With a cursor of (10:00, "b"), the page goes on with (10:00, "a") and then (09:00, "z"),
    // while (10:00, "c") is left out because it sorts before the cursor.
    if (cursor) sql += " WHERE (started_at,id) < (?2,?3)";
    sql += " ORDER BY started_at DESC,id DESC LIMIT ?1";
    TRY_ASSIGN(auto query, db.prepare(sql));
    // The placeholders are numbered, so ?1 is the limit with or without the cursor clause.
    // Widening from 32 unsigned bits keeps it from being negative, which SQLite would take as no
    // limit.
    query.bind(1, std::int64_t{page_size});
    // ?2 and ?3 exist only when the cursor clause was added, so they are bound under the same
    // condition.
    if (cursor) query.bind(2, std::string_view(cursor->started_at)).bind(3, std::string_view(cursor->id));
    return sqlite::read_rows(query, read_session);
}

// Finds meetings still marked as in progress and, whatever their status, those with an audio path
// but no end time. The rows come in no set order.
Result<std::vector<Session>> Repository::interrupted_sessions() {
    auto [lock, db] = reader();
    // The same terms as the partial index sessions_unfinished, which serves it: the start asks
    // this before any window is served, and a scan of every meeting grew with the store.
    TRY_ASSIGN(auto query, db.prepare("SELECT " + kSessionColumns +
                                      " FROM sessions WHERE status IN ('recording','processing') "
                                      "OR (ended_at IS NULL AND audio_path IS NOT NULL)"));
    return sqlite::read_rows(query, read_session);
}

// Only the database is touched here, not the recording file. remove_recording_audio needs the row
// to find its path, so it has to run before this call.
Status Repository::delete_session(std::string_view id) {
    std::lock_guard lock(m_mutex);
    {
        // The inner scope ends the statement before the checkpoint, which SQLite refuses while the
        // same connection still has a write in progress.
        TRY_ASSIGN(auto remove, m_db.prepare("DELETE FROM sessions WHERE id = ?1"));
        remove.bind(1, id);
        TRY(remove.run());
    }

    // Truncate the journal so deleted content does not linger in it. A reader in the other
    // process may hold it back; wait only briefly for that, and never fail the delete for it.
    TRY(m_db.set_busy_timeout(std::chrono::milliseconds(250)));
    // The result is kept rather than returned on error, so that the next line restores the normal
    // timeout first; otherwise later calls on this connection would go on with 250 ms.
    Result<std::int64_t> busy = sqlite::checkpoint_truncate(m_db);
    TRY(m_db.set_busy_timeout(m_busy_timeout));

    if (!busy) log::warn("Could not truncate the journal after delete: " + busy.error());
    else if (*busy != 0) log::info("Journal truncation after delete deferred; a reader is active");
    return {};
}

}  // namespace quorla::data

// Per-meeting cloud controls under an optimistic revision, and the store's side of moving the
// legacy plain-text API key out of the database.

#include <limits>

#include "data/meeting_gone.h"
#include "data/repository.h"
#include "data/schema.h"

namespace quorla::data {

namespace {

constexpr auto kMaxU32 = static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());

// Truncates the write-ahead journal. A reader of another connection (the assistant bridge) can
// hold it back; then the clean-up stops and is retried at the next migration.
Status truncate_journal(sqlite::Database& db) {
    TRY_ASSIGN(auto busy, sqlite::checkpoint_truncate(db));
    if (busy != 0)
        return fail("Another reader is holding the database journal. Close other Quorla clients and retry migration.");
    return {};
}

}  // namespace

Result<MeetingCloudControls> Repository::meeting_cloud_controls(std::string_view session_id) {
    TRY_ASSIGN(auto session, get_session(session_id));
    if (!session) return meeting_gone();

    auto [lock, db] = reader();
    TRY_ASSIGN(
        auto query,
        db.prepare("SELECT mode,include_notes,max_completion_tokens,revision,max_requests FROM meeting_cloud_controls "
                   "WHERE session_id=?1"));
    query.bind(1, session_id);
    TRY_ASSIGN(bool row, query.step());
    if (!row) return MeetingCloudControls{};

    MeetingCloudControls controls;
    TRY_ASSIGN(auto mode, query.column_text(0));
    controls.mode = cloud_mode_from_str(mode);
    TRY_ASSIGN(controls.include_notes, query.column_bool(1));
    TRY_ASSIGN(auto tokens, query.column_int_in(2, 0, kMaxU32));
    TRY_ASSIGN(controls.revision, query.column_int64(3));
    TRY_ASSIGN(auto requests, query.column_int_in(4, 0, kMaxU32));
    controls.max_completion_tokens = static_cast<std::uint32_t>(tokens);
    controls.max_requests = static_cast<std::uint32_t>(requests);
    return controls;
}

// Two windows (or the bridge) saving from the same revision: exactly one wins.
Result<MeetingCloudControls> Repository::save_meeting_cloud_controls(std::string_view session_id,
                                                                     const MeetingCloudControls& controls) {
    TRY(controls.validate());

    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(m_db));
    {
        // A first save starts from the defaults at revision 0; a missing meeting gets no row.
        TRY_ASSIGN(auto create,
                   m_db.prepare(
                       "INSERT OR IGNORE INTO meeting_cloud_controls(session_id) SELECT id FROM sessions WHERE id=?1"));
        create.bind(1, session_id);
        TRY(create.run());
    }
    {
        TRY_ASSIGN(
            auto update,
            m_db.prepare(
                "UPDATE meeting_cloud_controls SET mode=?2,include_notes=?3,max_completion_tokens=?4,max_requests=?6,"
                "revision=revision+1 WHERE session_id=?1 AND revision=?5"));
        update.bind(1, session_id)
            .bind(2, stored_value(controls.mode))
            .bind_bool(3, controls.include_notes)
            .bind(4, std::int64_t{controls.max_completion_tokens})
            .bind(5, controls.revision)
            .bind(6, std::int64_t{controls.max_requests});
        TRY(update.run());
        // Rolled back by the transaction, the default row of a first save included.
        if (m_db.changes() != 1)
            return fail("Cloud controls changed or the meeting was removed. Reload before saving.");
    }
    TRY(transaction.commit());
    MeetingCloudControls saved = controls;
    saved.revision += 1;
    return saved;
}

Result<std::optional<std::string>> Repository::legacy_api_key() {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto query, m_db.prepare("SELECT openai_api_key FROM user_settings WHERE id=1"));
    TRY_ASSIGN(bool row, query.step());
    if (!row) return fail("the settings row is missing");
    return query.column_optional_text(0);
}

Result<bool> Repository::credential_migration_pending() {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(
        auto query,
        m_db.prepare(
            "SELECT openai_api_key IS NOT NULL OR credential_cleanup_pending != 0 FROM user_settings WHERE id=1"));
    TRY_ASSIGN(bool row, query.step());
    if (!row) return fail("the settings row is missing");
    return query.column_bool(0);
}

Status Repository::clear_legacy_api_key() {
    std::lock_guard lock(m_mutex);
    // The pending mark is set only when a key was actually cleared.
    return m_db.execute(
        "UPDATE user_settings SET openai_api_key=NULL, credential_cleanup_pending=1 "
        "WHERE id=1 AND openai_api_key IS NOT NULL");
}

// secure_delete already overwrote the key in the page that held it, but older copies of that
// page may remain in the journal and in free pages of the file. Truncating the journal, then
// rebuilding the file, then truncating the journal again leaves neither file with them. Every
// step can be repeated; the pending mark is cleared only after all of them.
Status Repository::finish_credential_cleanup() {
    std::lock_guard lock(m_mutex);
    {
        TRY_ASSIGN(auto query, m_db.prepare("SELECT credential_cleanup_pending FROM user_settings WHERE id=1"));
        TRY_ASSIGN(bool row, query.step());
        if (!row) return fail("the settings row is missing");
        TRY_ASSIGN(bool pending, query.column_bool(0));
        if (!pending) return {};
    }
    TRY(truncate_journal(m_db));
    TRY(m_db.execute("VACUUM;"));
    // VACUUM may renumber the rowids of sessions, to which the search rows are tied.
    TRY(schema::ensure_search_index(m_db));
    TRY(schema::stamp_current(m_db));
    TRY(truncate_journal(m_db));
    return m_db.execute("UPDATE user_settings SET credential_cleanup_pending=0 WHERE id=1");
}

}  // namespace quorla::data

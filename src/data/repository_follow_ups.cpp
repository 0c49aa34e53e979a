// The durable relay queue: its settings, taking the next due event with its payload (frozen at
// the first take) and recording the outcome of each delivery. Events are queued and cancelled
// by database triggers (schema.cpp); "now" is always the database's unixepoch(), never the
// process clock.

#include <limits>

#include "data/follow_up_payload.h"
#include "data/repository.h"

namespace quorla::data {

namespace {

// An event not delivered within a day is given up.
constexpr std::int64_t kExpirySeconds = 86'400;

Status set_delivery_status(sqlite::Database& db, std::optional<std::string_view> status) {
    TRY_ASSIGN(auto update, db.prepare("UPDATE work_follow_up_config SET last_delivery_status=?1 WHERE id=1"));
    update.bind(1, status);
    return update.run();
}

// Deletes expired events; reports "failed" when there were any.
Status expire_events(sqlite::Database& db) {
    TRY_ASSIGN(auto expire, db.prepare("DELETE FROM work_follow_up_events WHERE queued_at < unixepoch() - ?1"));
    expire.bind(1, kExpirySeconds);
    TRY(expire.run());
    if (db.changes() > 0) TRY(set_delivery_status(db, "failed"));
    return {};
}

}  // namespace

Result<WorkFollowUpConfig> Repository::work_follow_up_config() {
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query,
               db.prepare("SELECT enabled,credential_slot,last_delivery_status FROM work_follow_up_config WHERE id=1"));
    TRY_ASSIGN(bool row, query.step());
    if (!row) return fail("Query returned no rows");
    WorkFollowUpConfig config;
    TRY_ASSIGN(config.enabled, query.column_bool(0));
    TRY_ASSIGN(config.credential_slot, query.column_optional_text(1));
    TRY_ASSIGN(config.last_delivery_status, query.column_optional_text(2));
    return config;
}

Status Repository::set_work_follow_up_config(bool enabled, std::optional<std::string_view> credential_slot) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(m_db));
    {
        // Events queued for one relay connection are never sent through another. The slot is
        // compared with the one stored before this change (IS: NULL equals NULL).
        TRY_ASSIGN(auto clear,
                   m_db.prepare("DELETE FROM work_follow_up_events WHERE ?1=0 OR NOT EXISTS "
                                "(SELECT 1 FROM work_follow_up_config WHERE id=1 AND credential_slot IS ?2)"));
        clear.bind_bool(1, enabled).bind(2, credential_slot);
        TRY(clear.run());
    }
    {
        // Enabling without a slot fails the table's check; the transaction then undoes the above.
        TRY_ASSIGN(
            auto update,
            m_db.prepare(
                "UPDATE work_follow_up_config SET enabled=?1,credential_slot=?2,last_delivery_status=NULL WHERE id=1"));
        update.bind_bool(1, enabled).bind(2, credential_slot);
        TRY(update.run());
    }
    return transaction.commit();
}

Result<std::optional<WorkFollowUpEvent>> Repository::next_work_follow_up() {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(m_db));
    TRY(expire_events(m_db));

    TRY_ASSIGN(
        auto query,
        m_db.prepare(
            "SELECT e.id,e.session_id,e.timestamp,e.body,e.attempts FROM work_follow_up_events e "
            "JOIN sessions s ON s.id=e.session_id AND s.status='ready' "
            "WHERE e.retry_after<=unixepoch() "
            "AND (SELECT enabled FROM work_follow_up_config WHERE id=1)=1 "
            "AND EXISTS (SELECT 1 FROM ai_summaries WHERE session_id=e.session_id) "
            "AND NOT EXISTS (SELECT 1 FROM meeting_cloud_controls WHERE session_id=e.session_id AND mode='local_only') "
            "ORDER BY e.queued_at,e.id LIMIT 1"));
    TRY_ASSIGN(bool row, query.step());
    if (!row) {
        TRY(transaction.commit());  // keeps the expiry
        return std::optional<WorkFollowUpEvent>{};
    }

    WorkFollowUpEvent event;
    TRY_ASSIGN(event.event_id, query.column_text(0));
    TRY_ASSIGN(auto session_id, query.column_text(1));
    TRY_ASSIGN(auto timestamp, query.column_text(2));
    TRY_ASSIGN(auto body, query.column_optional_text(3));
    TRY_ASSIGN(auto attempts, query.column_int_in(4, 0, std::numeric_limits<std::uint32_t>::max()));
    event.attempts = static_cast<std::uint32_t>(attempts);
    query.reset();

    TRY_ASSIGN(std::string current, follow_ups::build_payload(m_db, event.event_id, session_id, timestamp));
    if (body && *body == current) {
        // Every retry sends, byte for byte, what the first attempt sent.
        event.body = std::move(*body);
    } else {
        if (body) {
            // The summary, the title or the open actions changed since the first attempt: what
            // waits is replaced by a new event with what the meeting holds now, never the text
            // the user removed.
            TRY_ASSIGN(auto renew,
                       m_db.prepare("UPDATE work_follow_up_events SET id='evt_'||lower(hex(randomblob(16))) "
                                    "WHERE id=?1 RETURNING id"));
            renew.bind(1, std::string_view(event.event_id));
            TRY_ASSIGN(bool renewed, renew.step());
            if (!renewed) return fail("the follow-up event went away while it was taken");
            TRY_ASSIGN(event.event_id, renew.column_text(0));
            renew.reset();
            TRY_ASSIGN(current, follow_ups::build_payload(m_db, event.event_id, session_id, timestamp));
        }
        event.body = std::move(current);
        TRY_ASSIGN(auto freeze, m_db.prepare("UPDATE work_follow_up_events SET body=?2 WHERE id=?1"));
        freeze.bind(1, std::string_view(event.event_id)).bind(2, std::string_view(event.body));
        TRY(freeze.run());
    }
    TRY(transaction.commit());
    return std::optional<WorkFollowUpEvent>(std::move(event));
}

Status Repository::finish_work_follow_up(std::string_view event_id, std::string_view status,
                                         std::optional<std::uint32_t> retry_delay_s) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(m_db));
    if (retry_delay_s) {
        TRY_ASSIGN(auto retry,
                   m_db.prepare(
                       "UPDATE work_follow_up_events SET attempts=attempts+1,retry_after=unixepoch()+?2 WHERE id=?1"));
        retry.bind(1, event_id).bind(2, std::int64_t{*retry_delay_s});
        TRY(retry.run());
    } else {
        TRY_ASSIGN(auto done, m_db.prepare("DELETE FROM work_follow_up_events WHERE id=?1"));
        done.bind(1, event_id);
        TRY(done.run());
    }
    // An event that expired, was cancelled or lost its meeting meanwhile leaves no status.
    if (m_db.changes() == 1) TRY(set_delivery_status(m_db, status));
    return transaction.commit();
}

}  // namespace quorla::data

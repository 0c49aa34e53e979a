// The report queue: what may be kept, the report's JSON, batches for the uploader.
#include <limits>

#include "core/ids.h"
#include "core/guarded.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/report.h"
#include "diagnostics/system_facts.h"

namespace quorla::diagnostics {

namespace {

namespace sqlite = data::sqlite;

// Seven days: 7 × 86,400,000 ms.
constexpr std::int64_t kWeekMs = 604'800'000;
constexpr std::int64_t kBatch = 16;
constexpr std::int64_t kKeptReports = 256;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    // The test comes before the addition because signed overflow is undefined. With b = 1000 and a
    // 500 below the maximum, the result is the maximum.
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

// What a report says it came from: this run, or the earlier launch that crashed.
struct Origin {
    std::string build;
    std::string os;
    std::string arch;
};

}  // namespace

void Diagnostics::enqueue(DiagnosticsEvent event, std::optional<NativeDetails> native) {
    // Callers are never told anything, not even of a failure to allocate; the log is.
    run_guarded("Queueing a diagnostics report", [&] { enqueue_report(event, native); });
}

// The duplicate mark, the new row and the pruning share one transaction under the lock, so either
// all of them are stored or none.
void Diagnostics::enqueue_report(DiagnosticsEvent event, const std::optional<NativeDetails>& native) {
    if (!m_db) return;
    std::lock_guard lock(m_mutex);
    const auto since = enabled_since_locked();
    if (!since) return;
    const std::int64_t now_value = now();
    // Every early return below rolls the transaction back: a refused report leaves no row.
    auto transaction = sqlite::Transaction::begin(*m_db);
    if (!transaction) return;
    Origin origin{m_build, m_os, std::string(kArch)};
    if (native) {
        // Refuses a period that began before consent, ends before it starts, or ended over a week
        // ago. The last limit equals the one used to prune native_seen below: by the time a mark
        // is deleted, the same period is already refused here, so a late second delivery does not
        // count again while the clock runs forward.
        if (native->period_start < *since || native->period_end < native->period_start ||
            native->period_end < saturating_add(now_value, -kWeekMs)) {
            return;
        }
        if (native->launch) {
            // Process ids are reused, so the start time must also agree within a second, and the
            // nearest launch wins. For a start of 50,000, launches at 49,400 and 50,300 both fit
            // and 50,300 is taken. Without a match the report is refused, as its build would be
            // unknown.
            auto find = m_db->prepare(
                "SELECT build,os,arch FROM crash_launches\n"
                "WHERE pid=?1 AND started BETWEEN ?2 AND ?3\n"
                "ORDER BY ABS(started-?4) LIMIT 1");
            if (!find) return;
            const std::int64_t started = native->launch->started;
            find->bind(1, static_cast<std::int64_t>(native->launch->pid))
                .bind(2, saturating_add(started, -1000))
                .bind(3, saturating_add(started, 1000))
                .bind(4, started);
            auto row = find->step();
            if (!row || !*row) return;
            auto build = find->column_text(0);
            auto os = find->column_text(1);
            auto arch = find->column_text(2);
            if (!build || !os || !arch) return;
            origin = {std::move(*build), std::move(*os), std::move(*arch)};
        }
        auto seen = m_db->prepare("INSERT OR IGNORE INTO native_seen VALUES (?1,?2)");
        if (!seen || !seen->bind(1, std::string_view(native->fingerprint)).bind(2, native->period_end).run()) return;
        // An ignored insert changes no row, which means this fingerprint was queued before.
        if (m_db->changes() != 1) return;
    }
    Json report = Json::object();
    const std::string id = new_uuid_v4();
    report["id"] = id;
    report["build"] = origin.build;
    report["os"] = origin.os;
    report["arch"] = origin.arch;
    report["event"] = std::string(event_name(event));
    // Only signal, exception and frames go into the body; the period, the fingerprint and the
    // launch stay on this machine.
    if (native) report["native"] = native_report_json(native->report);
    const std::string body = to_compact_json(report);

    // The values go in by position, so their order must match the table's columns: id, queue time,
    // body.
    auto insert = m_db->prepare("INSERT INTO pending VALUES (?1,?2,?3)");
    if (!insert || !insert->bind(1, std::string_view(id)).bind(2, now_value).bind(3, std::string_view(body)).run())
        return;
    // Both deletes use a strict comparison, so a row exactly a week old stays, in step with the
    // `>=` in pending().
    for (const char* sql : {"DELETE FROM pending WHERE queued < ?1", "DELETE FROM native_seen WHERE period_end < ?1"}) {
        auto prune = m_db->prepare(sql);
        if (!prune || !prune->bind(1, saturating_add(now_value, -kWeekMs)).run()) return;
    }
    // Skips the 256 newest rows and deletes the rest: with 257 rows the oldest goes. SQLite
    // accepts OFFSET only after a LIMIT, and -1 means no limit.
    auto cap = m_db->prepare(
        "DELETE FROM pending WHERE rowid IN (SELECT rowid FROM pending ORDER BY rowid DESC LIMIT -1 OFFSET ?1)");
    if (!cap || !cap->bind(1, kKeptReports).run()) return;
    if (!transaction->commit()) return;
    // Reached only after a successful commit, so a refused report does not wake the uploader.
    wake();
}

// An absent result means diagnostics are off or the query failed; an empty list means there is
// nothing to send.
std::optional<std::vector<PendingReport>> Diagnostics::pending() {
    if (!m_db) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> rows;
    {
        // Declared before the statement, so the statement is destroyed while the lock is still
        // held.
        std::lock_guard lock(m_mutex);
        if (!enabled_since_locked()) return std::nullopt;
        auto select = m_db->prepare("SELECT id,body FROM pending WHERE queued >= ?1 ORDER BY rowid LIMIT ?2");
        if (!select) return std::nullopt;
        select->bind(1, saturating_add(now(), -kWeekMs)).bind(2, kBatch);
        for (;;) {
            auto row = select->step();
            if (!row) return std::nullopt;
            if (!*row) break;
            auto id = select->column_text(0);
            auto body = select->column_text(1);
            if (id && body) rows.emplace_back(std::move(*id), std::move(*body));
        }
    }
    // Parsed after the lock is released: queueing on other threads need not wait for it.
    std::vector<PendingReport> batch;
    for (auto& [id, body] : rows) {
        auto parsed = parse_json(body);
        // A body that does not parse is left out, so a batch can be shorter than the rows read.
        if (!parsed) continue;
        batch.emplace_back(std::move(id), std::move(*parsed));
    }
    return batch;
}

// Deletes by id, so reports queued during the upload stay. It does not ask for consent, since it
// only removes rows.
void Diagnostics::remove_sent(const std::vector<PendingReport>& sent) {
    if (!m_db) return;
    std::lock_guard lock(m_mutex);
    // One transaction for the batch: one commit instead of sixteen. Each delete still stands
    // alone in its errors, which are ignored.
    auto transaction = sqlite::Transaction::begin(*m_db);
    auto remove = m_db->prepare("DELETE FROM pending WHERE id=?1");
    if (!remove) return;
    for (const auto& entry : sent) {
        (void)remove->bind(1, std::string_view(entry.first)).run();
        // SQLite refuses new bindings on a statement that has run until it is reset.
        remove->reset();
    }
    // If no transaction could be opened, each delete has already been committed by itself.
    if (transaction) (void)transaction->commit();
}

}  // namespace quorla::diagnostics

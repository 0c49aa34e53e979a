// Opening the diagnostics store, consent and the recorded launches.
#include <unistd.h>

#include "core/log.h"
#include "core/version.h"
#include "diagnostics/crash_writer.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/system_facts.h"

namespace quorla::diagnostics {

namespace {

namespace sqlite = data::sqlite;

constexpr std::string_view kSaveFailed = kConsentSaveFailed;

// The CHECK allows a single consent row, and INSERT OR IGNORE adds it only when absent, so
// reopening the store keeps the answer already given. A NULL `since` means consent is off.
// Launches are keyed by pid and start time together, because the system reuses pids.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS consent (id INTEGER PRIMARY KEY CHECK (id=1), asked INTEGER NOT NULL, since INTEGER);"
    "INSERT OR IGNORE INTO consent VALUES (1,0,NULL);"
    "CREATE TABLE IF NOT EXISTS pending (id TEXT PRIMARY KEY, queued INTEGER NOT NULL, body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS native_seen (fingerprint TEXT PRIMARY KEY, period_end INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS crash_launches (pid INTEGER NOT NULL, started INTEGER NOT NULL, build TEXT NOT NULL,\n"
    "os TEXT NOT NULL, arch TEXT NOT NULL, PRIMARY KEY(pid,started));";

// HTTPS anywhere, plain HTTP only to this computer; never credentials, a query or a fragment.
bool valid_endpoint(const Url& url) {
    if (!url.host || !url.username.empty() || url.password || url.query || url.fragment) return false;
    if (url.scheme == "https") return true;
    return url.scheme == "http" && (*url.host == "localhost" || *url.host == "127.0.0.1" || *url.host == "[::1]");
}

}  // namespace

Diagnostics::Diagnostics(DiagnosticsOptions options) : m_options(std::move(options)), m_build(kVersion) {}

Diagnostics::~Diagnostics() {
    // The uploader uses this handle: stop it (its request too) and wait for it first.
    if (m_uploader.joinable()) {
        m_uploader.request_stop();
        m_uploader.join();
    }
}

// The uploader is joined before the mutex is taken for good: in the other order, a thread waiting
// for the mutex could never end and the join would hang. If a database was open, another thread
// that calls consent() afterwards blocks here instead of using the closed handle.
void Diagnostics::close_at_exit() {
    if (m_uploader.joinable()) {
        m_uploader.request_stop();
        m_uploader.join();
    }
    m_mutex.lock();  // never unlocked: see the declaration
    if (!m_db) return;
    if (auto closed = m_db->close(); !closed) log::warn("Could not close the diagnostics database: " + closed.error());
}

// Returns a handle in every case. A refused URL, a database that does not open or a failed schema
// leaves m_db null, which enabled_since(), consent() and set_consent() test first.
std::shared_ptr<Diagnostics> Diagnostics::open(const std::filesystem::path& data_dir, DiagnosticsOptions options) {
    if (options.crash_folder.empty()) options.crash_folder = data_dir / "crash-reports";
    auto handle = std::shared_ptr<Diagnostics>(new Diagnostics(std::move(options)));
    auto endpoint = parse_url(handle->m_options.collector_url);
    if (!endpoint || !valid_endpoint(*endpoint)) return handle;
    handle->m_endpoint = std::move(*endpoint);
    handle->m_os = os_text(handle->m_options.os_version ? handle->m_options.os_version() : os_release_version());
    auto db = sqlite::Database::open((data_dir / "diagnostics.sqlite").string(),
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    if (!db) return handle;
    if (!db->set_busy_timeout(std::chrono::milliseconds(100)) || !db->execute(kSchema)) return handle;
    // Queueing runs on the recording and command threads: with a write-ahead log and syncs only
    // at checkpoints a commit costs no flush to disk. A crash still leaves a consistent file;
    // a power cut may lose the last few reports, which only means they are not sent. A file
    // system that cannot use WAL keeps the mode it has.
    (void)db->execute("PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;");
    // Set last, so a non-null m_db means that the tables and the consent row exist.
    handle->m_db = std::make_unique<sqlite::Database>(std::move(*db));
    return handle;
}

std::int64_t Diagnostics::now() const { return m_options.now_ms ? m_options.now_ms() : now_ms(); }

// The caller holds m_mutex and has checked m_db. A failed read gives the same empty result as
// consent that is off, so an error does not count as permission.
std::optional<std::int64_t> Diagnostics::enabled_since_locked() {
    auto statement = m_db->prepare("SELECT since FROM consent WHERE id=1");
    if (!statement) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    auto since = statement->column_optional_int64(0);
    if (!since) return std::nullopt;
    return *since;
}

std::optional<std::int64_t> Diagnostics::enabled_since() {
    if (!m_db) return std::nullopt;
    std::lock_guard lock(m_mutex);
    return enabled_since_locked();
}

Consent Diagnostics::consent() {
    if (!m_db) return {};
    std::lock_guard lock(m_mutex);
    auto statement = m_db->prepare("SELECT asked, since IS NOT NULL FROM consent WHERE id=1");
    if (!statement) return {true, false, false};
    auto row = statement->step();
    if (!row || !*row) return {true, false, false};
    auto asked = statement->column_bool(0);
    auto enabled = statement->column_bool(1);
    if (!asked || !enabled) return {true, false, false};
    return {true, *asked, *enabled};
}

// set_consent() calls this with m_mutex held and inside its transaction, so the launch is saved by
// the same commit as the consent. An unknown start time (below 1) records nothing and still counts
// as success, so it does not stop the user from enabling reports.
Status Diagnostics::remember_launch() {
    const std::int64_t started = m_options.process_start_ms ? m_options.process_start_ms() : process_start_ms();
    if (started < 1) return {};
    const std::uint32_t pid = m_options.pid ? m_options.pid : static_cast<std::uint32_t>(getpid());
    // Enabling twice in one run meets the same key and keeps the first row.
    TRY_ASSIGN(auto insert, m_db->prepare("INSERT OR IGNORE INTO crash_launches VALUES (?1,?2,?3,?4,?5)"));
    TRY(insert.bind(1, static_cast<std::int64_t>(pid))
            .bind(2, started)
            .bind(3, std::string_view(m_build))
            .bind(4, std::string_view(m_os))
            .bind(5, kArch)
            .run());
    // Keeps the 128 rows with the highest rowids, the latest inserted: of 130 rows the two oldest
    // go. SQLite takes OFFSET only after a LIMIT, and -1 means no limit.
    return m_db->execute(
        "DELETE FROM crash_launches WHERE rowid IN"
        " (SELECT rowid FROM crash_launches ORDER BY rowid DESC LIMIT -1 OFFSET 128)");
}

Result<Consent> Diagnostics::set_consent(bool enabled) {
    if (!m_db) return fail(std::string(kSaveFailed));
    {
        std::lock_guard lock(m_mutex);
        auto changed = [&]() -> Status {
            TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(*m_db));
            if (enabled) {
                // COALESCE keeps the first moment: enabled at 1000 and again at 5000, `since`
                // stays 1000. Turning consent off sets it to NULL, so the next enabling starts a
                // new period.
                TRY_ASSIGN(auto update,
                           m_db->prepare("UPDATE consent SET asked=1, since=COALESCE(since,?1) WHERE id=1"));
                TRY(update.bind(1, now()).run());
                TRY(remember_launch());
            } else {
                // The queue is emptied in the same transaction, so a saved refusal leaves no
                // earlier report waiting to be sent.
                TRY(m_db->execute(
                    "UPDATE consent SET asked=1, since=NULL WHERE id=1;DELETE FROM pending;DELETE FROM native_seen;"
                    "DELETE FROM crash_launches;"));
            }
            return transaction.commit();
        }();
        if (!changed) return fail(std::string(kSaveFailed));
    }
    // Reached only after the commit: a failed save leaves the crash writer's setting as it was.
    crash_writer::set_consent(enabled);
    {
        // Every wait of the uploader ends, and a request in flight is dropped at once.
        std::lock_guard lock(m_wake_mutex);
        // Raised after the commit, so an uploader that reads the new number also reads the queue
        // as the change left it.
        ++m_consent_generation;
        m_woken = true;
        if (m_request_in_flight) m_request_in_flight->request_stop();
    }
    m_wake.notify_all();
    return consent();
}

std::uint64_t Diagnostics::consent_generation() {
    std::lock_guard lock(m_wake_mutex);
    return m_consent_generation;
}

void Diagnostics::wake() {
    {
        std::lock_guard lock(m_wake_mutex);
        // The flag outlasts the notification: a wake that comes while nobody waits still ends the
        // next wait that accepts wakes.
        m_woken = true;
    }
    m_wake.notify_all();
}

}  // namespace quorla::diagnostics

// Opening the meeting database: connection settings, then the schema upgrade.

#include "data/repository.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/core.h>

#include "data/plain_snippet.h"
#include "data/schema.h"
#include "data/start_failure.h"
#include "data/store_identity.h"
#include "data/store_refusal.h"

namespace quorla::data {

namespace {

// No SQLite-internal mutex: the Repository's own lock serializes all use of the connection.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

struct Connection {
    sqlite::Database db;
    StoreFile file;
};

// A link whose target is missing would have SQLite create the store wherever the link points,
// possibly outside the data folder: refused, naming both.
Status check_not_dangling(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return {};
    if (std::filesystem::exists(path, error) || error) return {};
    const auto target = std::filesystem::read_symlink(path, error);
    return fail(store_dangling_link(path, error ? std::filesystem::path("?") : target));
}

Result<Connection> connect(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout) {
    TRY(check_not_dangling(path));
    TRY_ASSIGN(auto db, sqlite::Database::open(path.string(), kOpenFlags));
    // The library does not enforce foreign keys by default; turn it on before any statement.
    int enabled = 0;
    if (sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled) != SQLITE_OK || enabled != 1)
        return fail(db.error_message());
    TRY(db.set_busy_timeout(busy_timeout));
    // Search snippets come from our own function, which costs one pass over a row's hits.
    TRY(register_plain_snippet(db));
    TRY(db.execute("PRAGMA secure_delete = ON;"));
    // Before the first write (the journal mode is one): another program's file stays as it is.
    TRY_ASSIGN(const StoreFile file, identify_store(db, path));
    // Readers in the other process must not block the writer. The mode the database reports is
    // not compared: one that cannot use WAL keeps working in the mode it has.
    TRY_ASSIGN(auto journal, db.prepare("PRAGMA journal_mode=WAL"));
    TRY_ASSIGN(bool row, journal.step());
    if (!row) return fail("PRAGMA journal_mode returned no row");
    TRY(journal.column_text(0));
    return Connection{std::move(db), file};
}

// Set while the old file's connection lets go of its journal before a reopen: leaving WAL rewrites
// the old file's header, which nobody reads again and which must not fail the reopen.
thread_local bool t_leaving_replaced_file = false;

Status bring_up_to_date(sqlite::Database& db, StoreFile file) {
    // An older store is marked as ours when this version upgrades it (the file is rewritten then
    // anyway); a current one is left as it is.
    const auto current = file == StoreFile::Unmarked ? schema::is_current(db) : Result<bool>(true);
    TRY(schema::bring_up_to_date(db));
    // After the schema: a store cut short before this is still known by its tables.
    if (file == StoreFile::New) TRY(mark_store(db));
    if (file == StoreFile::Unmarked && current && !*current) TRY(mark_store(db));
    return {};
}

std::string errno_text(const std::filesystem::path& path, const char* what) {
    return fmt::format("Could not {} {}: {}", what, path.string(), std::strerror(errno));
}

Status sync_path(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(path, "open"));
    const int synced = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (synced != 0) return fail(errno_text(path, "write"));
    return {};
}

}  // namespace

Result<std::unique_ptr<Repository>> Repository::open(const std::filesystem::path& path,
                                                     std::chrono::milliseconds busy_timeout) {
    TRY_ASSIGN(auto connection, connect(path, busy_timeout));
    auto repository = std::make_unique<Repository>(OpenTag{}, std::move(connection.db), busy_timeout);
    {
        std::lock_guard lock(repository->m_mutex);
        TRY(bring_up_to_date(repository->m_db, connection.file));
        repository->watch(path);
    }
    return repository;
}

void Repository::watch(std::filesystem::path path) {
    // The file SQLite has just opened: the path has named it since the open, bar a swap between
    // the two calls.
    auto identity = file_identity(path, {});
    {
        std::lock_guard lock(m_identity_mutex);
        m_identity = identity.value_or(FileIdentity{});
    }
    // Set once, at the open: replaced() reads it from any thread without a lock.
    if (m_path.empty()) m_path = std::move(path);
    sqlite3_commit_hook(m_db.handle(), &Repository::refuse_commit_if_replaced, this);
}

int Repository::refuse_commit_if_replaced(void* self) {
    // Non-zero turns the commit into a rollback, failing as SQLITE_CONSTRAINT_COMMITHOOK.
    if (t_leaving_replaced_file) return 0;
    return static_cast<Repository*>(self)->replaced() ? 1 : 0;
}

bool Repository::replaced() {
    if (m_path.empty()) return false;
    std::lock_guard lock(m_identity_mutex);
    return names_another_file(m_path, m_identity);
}

Status Repository::reopen() {
    std::lock_guard lock(m_mutex);
    return reopen_locked();
}

Status Repository::reopen_locked() {
    if (!file_identity(m_path, {})) return fail(store_gone(m_path));
    std::lock_guard read_lock(m_read_mutex);
    // Until a reopen succeeds the reads share the writer, which still has the old file open.
    TRY(close_reader_for_reopen());
    // The old file's journal and index files are still named after the path, where the new
    // file's connection would take them for its own and read the old file's pages into it. Out
    // of WAL the old connection lets go of both (it checkpoints and removes them) and keeps its
    // rollback journal in memory, under no name of the path's; only possible while no other
    // connection has the old file open.
    (void)sqlite::checkpoint_truncate(m_db);
    {
        TRY_ASSIGN(auto mode, m_db.prepare("PRAGMA journal_mode=MEMORY"));
        t_leaving_replaced_file = true;
        auto stepped = mode.step();
        t_leaving_replaced_file = false;
        TRY_ASSIGN(bool row, std::move(stepped));
        if (!row) return fail("PRAGMA journal_mode returned no row");
        TRY_ASSIGN(const std::string now, mode.column_text(0));
        if (now != "memory") return fail(Error(std::string(kStoreBusy), ErrorKind::StoreBusy));
    }
    TRY_ASSIGN(auto connection, connect(m_path, m_busy_timeout));
    TRY(bring_up_to_date(connection.db, connection.file));
    m_db = std::move(connection.db);  // closes the old file
    watch(m_path);
    open_reader_after_reopen();
    return {};
}

Status Repository::put_back(const std::filesystem::path& aside) {
    std::lock_guard lock(m_mutex);
    const std::filesystem::path copy = m_path.string() + ".putting-back";
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    {
        TRY_ASSIGN(auto target, sqlite::Database::open(copy.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
        sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", m_db.handle(), "main");
        if (!backup) return fail(store_error(sqlite3_extended_errcode(target.handle()), target.error_message()));
        const int stepped = sqlite3_backup_step(backup, -1);
        const int finished = sqlite3_backup_finish(backup);
        if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
            Error error = store_error(sqlite3_extended_errcode(target.handle()), target.error_message());
            (void)target.close();
            std::filesystem::remove(copy, ignored);
            return fail(std::move(error));
        }
        TRY(target.close());
    }
    if (auto synced = sync_path(copy, O_RDONLY); !synced) {
        std::filesystem::remove(copy, ignored);
        return synced;
    }
    if (file_identity(m_path, {}) && ::rename(m_path.c_str(), aside.c_str()) != 0) {
        const Error error = errno_text(m_path, "move");
        std::filesystem::remove(copy, ignored);
        return fail(error);
    }
    if (::rename(copy.c_str(), m_path.c_str()) != 0) return fail(errno_text(m_path, "write"));
    TRY(sync_path(m_path.parent_path(), O_RDONLY | O_DIRECTORY));
    return reopen_locked();
}

bool Repository::read_only() {
    std::lock_guard lock(m_mutex);
    return sqlite3_db_readonly(m_db.handle(), "main") == 1;
}

Status Repository::close_at_exit() {
    // The reader first: the writer must be the file's last connection to remove the journal.
    close_reader_at_exit();
    m_mutex.lock();  // never unlocked: see the declaration
    // Another process reading (the bridge) keeps the journal from being truncated; closing then
    // leaves it to that process's own close.
    auto checkpoint = sqlite::checkpoint_truncate(m_db);
    auto closed = m_db.close();
    if (!closed) return closed;
    if (!checkpoint) return fail(std::move(checkpoint).error());
    return {};
}

}  // namespace quorla::data

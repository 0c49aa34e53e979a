// Opening the meeting database: connection settings, then the schema upgrade.

#include "data/repository.h"

#include "data/plain_snippet.h"
#include "data/schema.h"
#include "data/start_failure.h"
#include "data/store_identity.h"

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

}  // namespace

Result<std::unique_ptr<Repository>> Repository::open(const std::filesystem::path& path,
                                                     std::chrono::milliseconds busy_timeout) {
    TRY_ASSIGN(auto connection, connect(path, busy_timeout));
    auto repository = std::make_unique<Repository>(OpenTag{}, std::move(connection.db), busy_timeout);
    {
        std::lock_guard lock(repository->m_mutex);
        // An older store is marked as ours when this version upgrades it (the file is rewritten
        // then anyway); a current one is left as it is.
        const auto current =
            connection.file == StoreFile::Unmarked ? schema::is_current(repository->m_db) : Result<bool>(true);
        TRY(schema::bring_up_to_date(repository->m_db));
        // After the schema: a store cut short before this is still known by its tables.
        if (connection.file == StoreFile::New) TRY(mark_store(repository->m_db));
        if (connection.file == StoreFile::Unmarked && current && !*current) TRY(mark_store(repository->m_db));
    }
    return repository;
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

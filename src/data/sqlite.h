#pragma once
// A thin RAII layer over the SQLite C API: a connection, prepared statements with positional
// binding and type-checked column reads, and a transaction that rolls back unless committed.
// Errors carry sqlite3_errmsg text. Nothing here throws or locks: the owner of a Database
// serializes every use of it and of its statements (the store opens connections without
// SQLite's own mutex).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <sqlite3.h>

#include "core/result.h"

namespace quorla::data::sqlite {

struct DatabaseDeleter {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseDeleter>;

struct StatementDeleter {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// One prepared statement. It must not outlive the Database that prepared it.
class Statement {
public:
    Statement(sqlite3* db, StatementPtr stmt) : m_db(db), m_stmt(std::move(stmt)) {}

    // Binding never fails on the spot: the first bind error is kept and returned by the next
    // step() or run(), so a statement can be bound in one chain.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind(int index, std::optional<std::string_view> value);
    Statement& bind_bool(int index, bool value);

    // Advances to the next row: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps until the statement is done, ignoring any rows.
    Status run();
    // Starts the statement over, keeping its bindings.
    void reset();

    // Column reads of the current row, by position from 0. A value of another storage class
    // than asked for (NULL included, unless the read is optional) is an error naming the column.
    int column_count() const;
    int column_type(int index) const;
    Result<std::string> column_text(int index) const;
    Result<std::optional<std::string>> column_optional_text(int index) const;
    Result<std::int64_t> column_int64(int index) const;
    Result<std::optional<std::int64_t>> column_optional_int64(int index) const;
    // An integer that must fit in [min, max]; anything else is a range error.
    Result<std::int64_t> column_int_in(int index, std::int64_t min, std::int64_t max) const;
    // A 32-bit integer read as a flag: zero is false.
    Result<bool> column_bool(int index) const;

    // "index 3 (ended_at)": how errors name a column.
    std::string describe_column(int index) const;

private:
    std::string type_error(int index, const char* wanted) const;

    sqlite3* m_db;
    StatementPtr m_stmt;
    std::optional<std::string> m_bind_error;
};

class Database {
public:
    // Opens the file with `flags` (SQLITE_OPEN_*); the handle is owned from the moment SQLite
    // returns it, so it is closed on every failure path too.
    static Result<Database> open(const std::string& path, int flags);

    // Runs one or more statements separated by semicolons. Outside a transaction each
    // statement commits by itself; on error the ones before it stay applied.
    Status execute(const std::string& sql);
    // Prepares the first statement of `sql`.
    Result<Statement> prepare(std::string_view sql);

    // How long a statement waits for another connection's lock before it fails busy; a
    // NoBusyWait on the calling thread shortens it to no wait at all.
    Status set_busy_timeout(std::chrono::milliseconds timeout);
    // Closes the connection; the last one of the file checkpoints the write-ahead journal into
    // it and removes the journal. Every statement must be finalized first. On failure the
    // connection stays open.
    Status close();
    std::string error_message() const;
    std::int64_t changes() const;
    sqlite3* handle() const { return m_handle.get(); }

    // The busy handler's state: it lives apart so that its address survives a move.
    struct BusyWait {
        std::chrono::milliseconds timeout{0};
        std::chrono::steady_clock::time_point first_refusal;
    };

private:
    explicit Database(DatabasePtr handle) : m_handle(std::move(handle)), m_busy(std::make_unique<BusyWait>()) {}

    DatabasePtr m_handle;
    std::unique_ptr<BusyWait> m_busy;
};

// While one lives, statements run by this thread on any connection fail busy at once instead
// of waiting for the other connection's lock: a write that is retried later anyway must not
// keep a shared connection (and everyone queued for it) waiting. Not movable; nests.
class NoBusyWait {
public:
    NoBusyWait();
    ~NoBusyWait();
    NoBusyWait(const NoBusyWait&) = delete;
    NoBusyWait& operator=(const NoBusyWait&) = delete;

private:
    bool m_outer;
};

// Every remaining row of `statement`, each made by `read` (a function of the current row that
// returns a Result); the first failure is the result.
template <class Read>
auto read_rows(Statement& statement, Read read)
    -> Result<std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type>> {
    std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type> rows;
    while (true) {
        TRY_ASSIGN(bool row, statement.step());
        if (!row) return rows;
        TRY_ASSIGN(auto value, read(statement));
        rows.push_back(std::move(value));
    }
}

// PRAGMA wal_checkpoint(TRUNCATE). Returns its busy flag: non-zero when a reader of another
// connection held the journal back, so it was not truncated.
Result<std::int64_t> checkpoint_truncate(Database& db);

// BEGIN ... COMMIT; rolls back when destroyed uncommitted. Never throws.
//
// A transaction that may write begins IMMEDIATE: it takes the write lock up front, waiting
// through the busy timeout while another connection writes. A deferred one that reads first
// and writes later cannot wait at that point: when another process committed after its read,
// SQLite fails the write at once with "database is locked", whatever the busy timeout.
class Transaction {
public:
    // BEGIN IMMEDIATE: for every transaction that may write.
    static Result<Transaction> begin(Database& db);
    // BEGIN DEFERRED: for a transaction that only reads (one consistent snapshot).
    static Result<Transaction> begin_read(Database& db);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Status commit();

private:
    explicit Transaction(Database* db) : m_db(db) {}

    Database* m_db;  // null once committed or rolled back
};

}  // namespace quorla::data::sqlite

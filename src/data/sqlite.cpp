/*
 * Wraps SQLite handles in owning objects and turns return codes into Result and Status values. A
 * connection prepares statements; a statement holds back bind errors until its next step and
 * checks a column's storage class before reading it. Waiting for another connection's lock goes
 * through one busy handler, which combines the connection's timeout with a per-thread switch that
 * turns waiting off. A transaction borrows its connection and must end before the connection does,
 * because its destructor may still roll back through it.
 */
#include "data/sqlite.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <thread>

#include <fmt/core.h>

#include "core/regular_file.h"
#include "data/store_refusal.h"

namespace quorla::data::sqlite {

namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "integer";
        case SQLITE_FLOAT: return "real";
        case SQLITE_TEXT: return "text";
        case SQLITE_BLOB: return "blob";
        default: return "null";
    }
}

// Per thread, so a guard on one thread leaves the waits of the others alone.
thread_local bool t_no_busy_wait = false;

// SQLite's own pauses between two looks at a held lock: short at first, then 100 ms each.
constexpr std::array<int, 12> kBusyPausesMs = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

// SQLite calls this when a lock is held: 1 makes it try again, 0 makes the statement fail busy.
// `count` is the number of earlier calls for the same lock.
int on_busy(void* state, int count) {
    auto& wait = *static_cast<Database::BusyWait*>(state);
    if (t_no_busy_wait) return 0;
    const auto now = std::chrono::steady_clock::now();
    // The first call of each wait restarts the clock, so the limit is measured in elapsed time,
    // not summed pauses.
    if (count == 0) wait.first_refusal = now;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - wait.first_refusal);
    if (waited >= wait.timeout) return 0;
    const auto index = std::min<std::size_t>(static_cast<std::size_t>(count), kBusyPausesMs.size() - 1);
    // The last pause is cut to the time left. With a 250 ms timeout the first eleven pauses add up
    // to 228 ms, so the twelfth is at most 22 ms instead of 100.
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(kBusyPausesMs[index]), wait.timeout - waited));
    return 1;
}

}  // namespace

NoBusyWait::NoBusyWait() : m_outer(!t_no_busy_wait) { t_no_busy_wait = true; }

// A nested guard found the switch already on and leaves it on; waiting returns when the outermost
// guard ends.
NoBusyWait::~NoBusyWait() {
    if (m_outer) t_no_busy_wait = false;
}

// --- Statement ---------------------------------------------------------------------------

Statement& Statement::bind(int index, std::int64_t value) {
    // The message is copied at once, since a later call on the connection may replace it.
    // Parameter positions start at 1, column positions at 0.
    if (int rc = sqlite3_bind_int64(m_stmt.get(), index, value); rc != SQLITE_OK && !m_bind_error)
        m_bind_error = sqlite3_errmsg(m_db);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go away.
    int rc = sqlite3_bind_text64(m_stmt.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK && !m_bind_error) m_bind_error = sqlite3_errmsg(m_db);
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    if (int rc = sqlite3_bind_null(m_stmt.get(), index); rc != SQLITE_OK && !m_bind_error)
        m_bind_error = sqlite3_errmsg(m_db);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    // The explicit view picks the text overload; a plain std::string would match several overloads
    // equally well.
    return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, std::optional<std::string_view> value) {
    return value ? bind(index, *value) : bind(index, nullptr);
}

Statement& Statement::bind_bool(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }

Result<bool> Statement::step() {
    // Checked before SQLite runs anything, so a statement never executes with a parameter missing.
    // reset() does not clear the error, so later steps fail too.
    if (m_bind_error) return fail(*m_bind_error);
    switch (const int rc = sqlite3_step(m_stmt.get())) {
        case SQLITE_ROW: return true;
        case SQLITE_DONE: return false;
        default: return fail(store_error(sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db)));
    }
}

Status Statement::run() {
    while (true) {
        TRY_ASSIGN(bool row, step());
        if (!row) return {};
    }
}

// The return code only repeats the last step's error, which step() has already reported.
void Statement::reset() { sqlite3_reset(m_stmt.get()); }

int Statement::column_count() const { return sqlite3_column_count(m_stmt.get()); }

int Statement::column_type(int index) const { return sqlite3_column_type(m_stmt.get(), index); }

std::string Statement::describe_column(int index) const {
    const char* name = sqlite3_column_name(m_stmt.get(), index);
    return name ? fmt::format("index {} ({})", index, name) : fmt::format("index {}", index);
}

// A NULL read as an integer gives "invalid column type null at index 3 (ended_at), expected
// integer".
std::string Statement::type_error(int index, const char* wanted) const {
    return fmt::format("invalid column type {} at {}, expected {}", storage_class_name(column_type(index)),
                       describe_column(index), wanted);
}

Result<std::string> Statement::column_text(int index) const {
    // The type is checked before the fetch because SQLite would otherwise convert the value
    // silently, a number into text for instance.
    if (column_type(index) != SQLITE_TEXT) return fail(type_error(index, "text"));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), index));
    const int size = sqlite3_column_bytes(m_stmt.get(), index);
    // Copied by byte count, which keeps embedded NULs; SQLite's buffer lasts only until the next
    // step or reset.
    return std::string(text ? text : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
    if (column_type(index) == SQLITE_NULL) return std::optional<std::string>{};
    TRY_ASSIGN(auto text, column_text(index));
    return std::optional<std::string>(std::move(text));
}

Result<std::int64_t> Statement::column_int64(int index) const {
    if (column_type(index) != SQLITE_INTEGER) return fail(type_error(index, "integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt.get(), index));
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int index) const {
    if (column_type(index) == SQLITE_NULL) return std::optional<std::int64_t>{};
    TRY_ASSIGN(auto value, column_int64(index));
    return std::optional<std::int64_t>(value);
}

Result<std::int64_t> Statement::column_int_in(int index, std::int64_t min, std::int64_t max) const {
    TRY_ASSIGN(auto value, column_int64(index));
    if (value < min || value > max)
        return fail(fmt::format("integer {} out of range at {}", value, describe_column(index)));
    return value;
}

// 2 reads as true, while 4294967296 is a range error.
Result<bool> Statement::column_bool(int index) const {
    TRY_ASSIGN(auto value, column_int_in(index, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()));
    return value != 0;
}

// --- Database ----------------------------------------------------------------------------

Result<Database> Database::open(const std::string& path, int flags) {
    // SQLite takes a C string, which would end at the NUL and name a different file.
    if (path.find('\0') != std::string::npos) return fail("the database path contains a NUL character");
    // A database that exists is a regular file: a pipe under its name would hold the first read
    // for ever, a device would read without end. (An absent file is created by the open, and a
    // folder the library refuses at once in its own words.) Looked at by name only: opening and
    // closing the file here would drop the locks this process's other connections hold on it.
    struct stat info {};
    if (path != ":memory:" && !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
        !S_ISREG(info.st_mode))
        return fail(std::string(kNotARegularFile));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    DatabasePtr handle(raw);  // owned before the check: a failed open still returns a handle
    // The handle is null only when SQLite could not allocate it; the text then comes from the code
    // alone.
    if (rc != SQLITE_OK) return fail(store_error(rc, handle ? sqlite3_errmsg(handle.get()) : sqlite3_errstr(rc)));
    return Database(std::move(handle));
}

Status Database::execute(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(m_handle.get(), sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    // The extended code tells the store's own commit refusal apart; it is the call's unless a
    // later call of the connection replaced it.
    int code = sqlite3_extended_errcode(m_handle.get());
    // The low byte is the primary code: 517 (SQLITE_BUSY_SNAPSHOT) has low byte 5 and so belongs
    // to an `rc` of 5 (SQLITE_BUSY). On a mismatch `rc` is used.
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    return fail(store_error(code, std::move(text)));
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(m_handle.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    StatementPtr stmt(raw);
    if (rc != SQLITE_OK) return fail(store_error(rc, error_message()));
    // Blank or comment-only SQL prepares successfully but yields no statement.
    if (!stmt) return fail("the statement is empty");
    return Statement(m_handle.get(), std::move(stmt));
}

Status Database::set_busy_timeout(std::chrono::milliseconds timeout) {
    // A negative timeout becomes 0, at which the handler gives up on its first call.
    m_busy->timeout = std::max(timeout, std::chrono::milliseconds(0));
    if (sqlite3_busy_handler(m_handle.get(), on_busy, m_busy.get()) != SQLITE_OK) return fail(error_message());
    return {};
}

Status Database::close() {
    if (!m_handle) return {};
    // Unlike the deleter's sqlite3_close_v2, sqlite3_close refuses while a statement is open, and
    // the handle stays owned. After success it is released, or the deleter would close it again.
    if (const int rc = sqlite3_close(m_handle.get()); rc != SQLITE_OK) return fail(store_error(rc, error_message()));
    (void)m_handle.release();
    return {};
}

std::string Database::error_message() const { return sqlite3_errmsg(m_handle.get()); }

std::int64_t Database::changes() const { return sqlite3_changes64(m_handle.get()); }

Result<std::int64_t> checkpoint_truncate(Database& db) {
    TRY_ASSIGN(auto checkpoint, db.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    TRY_ASSIGN(bool row, checkpoint.step());
    if (!row) return fail("the checkpoint returned no row");
    return checkpoint.column_int64(0);
}

// --- Transaction -------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Database& db) {
    // A failed BEGIN returns before a Transaction exists, so one refused inside an open
    // transaction does not roll that one back.
    TRY(db.execute("BEGIN IMMEDIATE"));
    return Transaction(&db);
}

Result<Transaction> Transaction::begin_read(Database& db) {
    // The snapshot is taken by the first read, not by BEGIN itself.
    TRY(db.execute("BEGIN DEFERRED"));
    return Transaction(&db);
}

// The source is emptied so that only one object rolls back.
Transaction::Transaction(Transaction&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }

Transaction::~Transaction() {
    // A failed statement may already have ended the transaction; ROLLBACK then just errors,
    // which is harmless here.
    if (m_db) sqlite3_exec(m_db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Status Transaction::commit() {
    if (!m_db) return fail("the transaction has already ended");
    // If COMMIT fails, `m_db` stays set: the caller can commit again, or the destructor rolls
    // back.
    TRY(m_db->execute("COMMIT"));
    m_db = nullptr;
    return {};
}

}  // namespace quorla::data::sqlite

/*
 * Fetches a connection's FTS5 interface by running a small query that fills in a bound pointer.
 */
#include "data/fts5_api.h"

#include "data/sqlite.h"

namespace quorla::data::fts5 {

Result<Api*> api(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &raw, nullptr);
    // Takes over the statement before `rc` is checked, so the early returns need no cleanup of
    // their own.
    sqlite::StatementPtr statement(raw);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
    Api* found = nullptr;
    if (sqlite3_bind_pointer(statement.get(), 1, static_cast<void*>(&found), "fts5_api_ptr", nullptr) != SQLITE_OK)
        return fail(sqlite3_errmsg(db));
    // The step writes the interface's address into `found`; the row itself is not read.
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return fail(sqlite3_errmsg(db));
    if (!found || found->iVersion < 2) return fail("the full-text engine offers no extension API");
    return found;
}

}  // namespace quorla::data::fts5

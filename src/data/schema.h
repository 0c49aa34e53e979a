#pragma once
// The meeting database's schema and its in-place upgrade. There is no schema version: the
// upgrade is one list of idempotent steps, so a database of any earlier version, or one whose
// last upgrade was cut short, reaches the current schema, and an up-to-date one is left
// unchanged. A complete upgrade stamps the store with a fingerprint of the schema it built and
// SQLite's schema cookie, which spares later opens the comparison with a freshly built schema.
// Callers hold the store's lock around every function here.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "data/sqlite.h"

namespace quorla::data::schema {

// Creates what is missing, adds missing columns, fills blanks older versions left, replaces
// out-of-date segment triggers, checks the full-text index and turns foreign keys on.
Status upgrade(sqlite::Database& db);

// Whether `upgrade` would change nothing: every table, column, index and trigger of the
// current schema is there, the single-row tables have their rows, no blank is left to fill and
// the full-text index matches. Only reads, in one snapshot. With a matching stamp the schema's
// objects are taken as the stamp vouches for them; otherwise they are compared one by one with
// the schema an upgrade builds in memory.
Result<bool> is_current(sqlite::Database& db);

// Stamps the store as holding the current schema in its present form. `upgrade` ends with it;
// whatever rebuilds the file without changing the schema (VACUUM) calls it after.
Status stamp_current(sqlite::Database& db);

// What the stamp's fingerprint is made of, in order: every statement the upgrade runs as it is
// written here (a column addition as its table, column and declaration).
std::vector<std::string> fingerprinted_texts();

// Opening: a current schema only gets foreign keys turned on, which takes no write lock, so a
// second process can open the store while another one writes; anything else is upgraded.
Status bring_up_to_date(sqlite::Database& db);

// Compares the full-text index with `sessions` (row count, rowid and id of every meeting) and
// rebuilds it in one transaction when they differ. VACUUM can renumber the rowids of
// `sessions`, so run this after one too.
Status ensure_search_index(sqlite::Database& db);

// The SQL expression of a meeting's search transcript: its segment texts in order of start,
// then id, joined by single spaces, '' without segments. `session_id` is an SQL expression.
std::string search_transcript_sql(std::string_view session_id);

}  // namespace quorla::data::schema

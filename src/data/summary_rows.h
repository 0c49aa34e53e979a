#pragma once
// Reads and writes of a meeting's summary row that the summary saves and the assistant runs
// share. Each works on the caller's connection, under the caller's lock and transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "data/records.h"
#include "data/sqlite.h"

namespace quorla::data {

// The stored summary's created_at, which tells one saved summary from the next; none without a
// summary.
Result<std::optional<std::string>> stored_summary_version(sqlite::Database& db, std::string_view session_id);

// Stores `summary` in the current layout. session_id is unique, so this replaces the meeting's
// previous summary row.
Status replace_summary_row(sqlite::Database& db, const AISummary& summary);

// How many action items the meeting has, archived and done ones included.
Result<std::int64_t> count_action_items(sqlite::Database& db, std::string_view session_id);

}  // namespace quorla::data

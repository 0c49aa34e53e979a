#pragma once
// `plain_snippet(table, ellipsis, max_tokens)`: an FTS5 auxiliary function that returns the same
// text as the engine's `snippet(table, -1, '', '', ellipsis, max_tokens)` (the best column, the
// same window of at most `max_tokens` tokens, the ellipsis where text was left out, no highlight
// marks) but finds the window in one pass over the row's hits.
//
// The engine's snippet() scores the window at every hit (and at the sentence start before it)
// by walking all hits of the row again, so a meeting whose long transcript matches many times
// costs the square of its hits. The hits come in position order within a column, so the same
// windows can be scored with two sliding windows, each hit entering and leaving once.
//
// Not followed: the snippet() of some SQLite versions (3.40 among them) ignores a window of
// exactly one token at a column's start and returns the column up to its last hit; here that
// window is one token like any other.
//
// Threading: registered per connection; runs on whatever thread steps the statement.

#include "core/result.h"
#include "data/sqlite.h"

namespace quorla::data {

// Registers plain_snippet on `db`; every connection of the store does this when it opens.
Status register_plain_snippet(sqlite::Database& db);

}  // namespace quorla::data

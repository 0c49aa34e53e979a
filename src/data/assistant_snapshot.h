#pragma once
// The store's side of a local assistant run: one consistent read of a meeting with its
// fingerprint, and the checks on the assistant's answer before anything is stored.

#include <string_view>

#include "core/result.h"
#include "data/assistant_records.h"
#include "data/sqlite.h"
#include "data/summary_result.h"

namespace quorla::data::assistant {

// Reads the meeting for an assistant run on `db`, inside a transaction the caller has begun (so
// its reads see one state even while the bridge process writes). Refuses meetings that are
// missing, not ready, local-only or without a final transcript, with a sentence.
Result<AssistantSnapshot> snapshot(sqlite::Database& db, std::string_view session_id);

// Checks the answer made from `snapshot`: size limits, citations and every action item. Touches
// no database.
Status validate_result(const data::SummaryResult& result, const AssistantSnapshot& snapshot);

}  // namespace quorla::data::assistant

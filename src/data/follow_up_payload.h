#pragma once
// The "meeting.summary_ready" payload sent to the relay. Every text in it is bounded, so a body
// stays small whatever the meeting holds.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "data/sqlite.h"

namespace quorla::data::follow_ups {

// The meeting's first 20 open action items with a non-blank title, oldest first, as payload
// objects {title, description, assigned_to, due_date}. Caller holds the store's lock.
Result<Json> work_action_items(sqlite::Database& db, std::string_view session_id);

// `text` without control characters (tab, line feed and carriage return stay), cut to at most
// `max_bytes` at a character boundary with "…" appended when it is longer.
std::string bounded(std::string_view text, std::size_t max_bytes);

// Builds the payload of event `event_id` of the meeting from what is stored now.
Result<std::string> build_payload(sqlite::Database& db, std::string_view event_id, std::string_view session_id,
                                  std::string_view timestamp);

}  // namespace quorla::data::follow_ups

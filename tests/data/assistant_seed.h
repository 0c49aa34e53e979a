#pragma once
// Meetings in the state assistant runs, drafts and the relay work on: finished ("ready") with
// rows written straight into the file, so each test states exactly what is stored.

#include <cstdint>
#include <optional>
#include <string>

#include "store_fixture.h"

namespace quorla::data::testing {

// A finished meeting; its search row comes from the database's own trigger.
void add_ready_meeting(RawDb& raw, const std::string& id, const std::string& title = "Weekly sync",
                       const std::string& started_at = "2026-03-02T09:00:00+00:00");

void add_segment(RawDb& raw, const std::string& session_id, const std::string& id, std::int64_t start_ms,
                 const std::string& text, bool is_final = true,
                 const std::optional<std::string>& speaker_id = std::nullopt);

void add_action_item(RawDb& raw, const std::string& session_id, const std::string& id, const std::string& title,
                     const std::string& status = "pending", const std::string& created_at = "2026-03-02T10:00:00+00:00",
                     const std::optional<std::string>& description = std::nullopt);

// A summary row as a generator or a paste stores it.
void add_summary(RawDb& raw, const std::string& session_id, const std::string& content,
                 const std::string& model_used = "gpt-test",
                 const std::string& created_at = "2026-03-02T11:00:00+00:00");

}  // namespace quorla::data::testing

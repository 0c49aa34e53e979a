#pragma once
// Outcome drafts: unsent emails, calendar events and tasks made from a meeting, and the
// request that creates one. Texts hold the stored values ("email", "draft", ...) so that a
// request can be checked with the user's own sentences rather than a parse error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace quorla::data {

// The kind of application a draft is handed to.
enum class Channel { Email, Calendar };

// "email" or "calendar".
std::string_view json_name(Channel value);
// Reads the JSON string "email" or "calendar"; anything else is refused.
Result<Channel> channel_from_json(const Json& value);

struct OutcomeDraft {
    std::string id;
    std::string session_id;
    std::optional<std::string> action_item_id;  // none for a draft made by hand
    std::string channel;                        // "email", "calendar" or "task"
    std::string recipient;                      // may be empty; one line
    std::string subject;                        // one line, stored trimmed
    std::string body;
    std::optional<std::string> due_date;  // "YYYY-MM-DD"
    std::string status;                   // "draft", "prepared", "completed" or "discarded"
    std::int64_t revision = 0;            // counts accepted saves
    std::string created_at;
    std::string updated_at;

    bool operator==(const OutcomeDraft&) const = default;
};

struct NewOutcome {
    std::string session_id;
    std::optional<std::string> action_item_id;
    std::string channel;
    std::string recipient;
    std::string subject;
    std::string body;
    std::optional<std::string> due_date;
    // The caller's request key: a retried request with the same key returns the same draft.
    std::optional<std::string> idempotency_key;

    bool operator==(const NewOutcome&) const = default;
};

void to_json(Json& out, const OutcomeDraft& value);

// Each reads an object (unknown keys ignored, the first missing required key named) or an
// array of every field in order, null for an absent optional value.
Result<OutcomeDraft> outcome_draft_from_json(const Json& value);
Result<NewOutcome> new_outcome_from_json(const Json& value);

}  // namespace quorla::data

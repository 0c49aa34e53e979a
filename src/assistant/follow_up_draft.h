#pragma once
// A short follow-up e-mail for an action item, written by the user's assistant tool. Nothing
// is stored: the interface shows the subject and body for review. The outcome draft, its action
// item, the meeting's AI controls and the chosen assistant must stay as they were from the
// first read until the answer is back; otherwise the answer is dropped.
//
// Threading: blocks its caller (a blocking-pool thread) for up to the draft time limit.

#include <string>
#include <string_view>

#include "assistant/host.h"
#include "assistant/structured_run.h"
#include "assistant/tools.h"
#include "core/json.h"
#include "core/result.h"

namespace quorla::assistant_runtime {

struct FollowUpDraft {
    std::string subject;
    std::string body;

    bool operator==(const FollowUpDraft&) const = default;
};

// {subject, body}
Json to_json(const FollowUpDraft& draft);

inline constexpr std::size_t kDraftPromptLimit = 48'000;

// The instructions and the source object as compact JSON.
std::string draft_prompt(const Json& source);
// The JSON Schema of an e-mail answer.
Json draft_schema();

// Reads the tool's answer: an object of exactly `subject` and `body` (strings, each once) or an
// array of two strings; trimmed, citations removed and checked.
Result<FollowUpDraft> read_follow_up(const StructuredAnswer& answer);

Result<FollowUpDraft> run_assistant_draft(const Host& host, std::string_view draft_id, AssistantClient client);

}  // namespace quorla::assistant_runtime

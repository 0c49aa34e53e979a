#pragma once
// The assistant summary: one snapshot of a meeting, summarized by the user's own assistant
// tool and saved only when the meeting has not changed meanwhile. The interface learns the
// outcome from the result and from one of summary-complete, summary-error or
// assistant-summary-canceled.
//
// Threading: blocks its caller (a blocking-pool thread) for up to the summary time limit.

#include <string_view>

#include "assistant/host.h"
#include "assistant/tools.h"
#include "core/result.h"
#include "core/json.h"
#include "data/records.h"
#include "data/summary_result.h"

namespace quorla::assistant_runtime {

Result<data::AISummary> run_assistant_summary(const Host& host, std::string_view session_id, AssistantClient client);

// The summary a tool's structured answer holds, through the gate every model's text passes.
Result<data::SummaryResult> summary_from_answer(const Json& answer);

// Whether a failure marks a job stopped by the user or by the application's exit.
bool is_canceled(const Error& error);

}  // namespace quorla::assistant_runtime

#pragma once
// A cloud summary run: one meeting turned into a saved, cited summary with action items
// through the user's API key. It claims the meeting, prepares and authorizes the upload, reads
// the key once, sends the planned parts one after another, checks each part's citations,
// stops as soon as the key or anything the review covered changes, joins the parts, and saves
// summary and items in one version-checked step. A failed run changes nothing.
//
// Threading: a run blocks its thread for its whole duration (network and keyring); call it
// from the blocking pool or the recording thread. Runs of different meetings may overlap; the
// run registry keeps one run per meeting.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_route.h"
#include "ai/provider.h"
#include "data/summary_result.h"
#include "cloud/summary_runs.h"
#include "core/diagnostics_sink.h"
#include "core/result.h"
#include "credentials/route_key.h"
#include "data/records.h"
#include "platform/event_sink.h"

namespace quorla::data {
class Repository;
}

namespace quorla::cloud {

// What a run needs of the application.
struct RunContext {
    data::Repository& repository;
    credentials::KeyStores keys;
    SummaryRuns& runs;
    // Whether the meeting is recording, processing or being re-transcribed. Asked only by
    // reviewed runs: an automatic run runs inside its meeting's own processing.
    std::function<bool(std::string_view session_id)> busy;
    platform::EventSink& events;
    DiagnosticsSink& diagnostics;
    ai::ApiBaseUrls bases = ai::built_in_api_base_urls();
    ai::provider::ProviderLimits limits;
};

// The saved summary; none when a run without a token is not allowed (nothing happened); or the
// failure text.
using RunOutcome = Result<std::optional<data::AISummary>>;

// The run, then its diagnostics report: summary_saved or summary_failed (nothing for none).
RunOutcome generate_cloud_summary(RunContext& context, std::string_view session_id,
                                  std::optional<std::string_view> review_token);

// The run itself. Emits summary-started, summary-progress and summary-complete; a failure is
// only returned (the callers announce it).
RunOutcome run_cloud_summary(RunContext& context, std::string_view session_id,
                             std::optional<std::string_view> review_token);

// One pending item per merged item with a title: due dates only when they are real
// "YYYY-MM-DD" dates, priorities "high" and "low" exactly, anything else Medium.
std::vector<data::ActionItem> extracted_action_items(const std::vector<data::ExtractedActionItem>& items,
                                                     std::string_view session_id, std::string_view created_at);

// White space collapsed, trailing ",.-:;_" dropped, at most 80 characters; none when nothing
// is left.
std::optional<std::string> sanitize_session_title(const std::optional<std::string>& title);

// "%Y-%m-%d %H:%M" in local time of an RFC 3339 instant (of now when it does not parse).
std::string format_session_datetime_label(std::string_view instant);

}  // namespace quorla::cloud

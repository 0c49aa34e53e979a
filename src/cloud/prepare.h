#pragma once
// The upload of a cloud summary, prepared from the meeting store before anything leaves the
// computer: the meeting, its controls, the final transcript, the previous summary, the route
// and the planned requests, fingerprinted as the review token that the user confirms. A run
// prepares again before every request and stops when the token no longer matches.
//
// Threading: free functions; each store call takes the store's lock for its own duration, so
// a preparation is no snapshot, and a change made meanwhile is caught by the next check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_route.h"
#include "ai/chunked.h"
#include "core/json.h"
#include "core/result.h"
#include "data/cloud_records.h"
#include "data/records.h"

namespace quorla::data {
class Repository;
}

namespace quorla::cloud {

// What would be sent, as the preview shows it.
struct SummaryPreview {
    std::string review_token;  // 64 lower-case hex digits
    std::string model;
    std::string provider;  // the provider's label
    std::string destination;
    std::uint64_t input_bytes = 0;
    std::uint64_t notes_characters = 0;
    std::uint32_t max_completion_tokens = 0;
    std::uint64_t request_count = 0;
    std::uint32_t max_requests = 0;
    std::uint64_t total_max_completion_tokens = 0;
    bool within_request_limit = false;
    std::uint64_t passage_count = 0;
    bool notes_limited = false;
};

// The 13 keys in declaration order.
void to_json(Json& out, const SummaryPreview& preview);

// "OpenAI", "Anthropic (Claude)" or "Custom endpoint".
std::string_view provider_label(ai::Provider provider);

// Copies of everything a run needs, so it works on exactly what was fingerprinted.
struct PreparedSummary {
    data::Session session;
    std::vector<data::TranscriptSegment> segments;  // final ones, in the store's order
    std::optional<data::AISummary> previous_summary;
    ai::chunked::SummaryPlan plan;
    ai::AiRoute route;
    data::MeetingCloudControls controls;
    bool automatic_enabled = false;
    SummaryPreview preview;
};

// Reads and plans the meeting's upload. Store errors are their own text. `bases` are the
// built-in providers' addresses (tests point them at a local server).
Result<PreparedSummary> prepare(data::Repository& repository, std::string_view session_id,
                                const ai::ApiBaseUrls& bases = ai::built_in_api_base_urls());

// Whether the prepared upload may be sent: with the token the user confirmed, or without one
// only for a meeting in automatic mode while automatic summaries are on. False (no text) for a
// run without a token that is not allowed; a text for a stale token or a plan over the limit.
Result<bool> authorize(const PreparedSummary& prepared, std::optional<std::string_view> token);

// Prepares again and fails when the token changed or the upload is no longer authorized.
Status ensure_current(data::Repository& repository, std::string_view session_id, std::string_view token, bool reviewed,
                      const ai::ApiBaseUrls& bases = ai::built_in_api_base_urls());

}  // namespace quorla::cloud

#pragma once
// One summary request to an AI provider and the reading of its answer into a SummaryResult.
// A call makes exactly one HTTP request and never retries; every failure is one sentence for
// the user.
//
// Threading: each call blocks its thread for its one transfer and shares nothing but its
// arguments, so several calls may run at once for different meetings.

#include <cstdint>
#include <string>
#include <string_view>

#include "ai/ai_route.h"
#include "ai/provider.h"
#include "data/summary_result.h"
#include "core/json.h"
#include "core/result.h"

namespace quorla::ai::summary {

// Output limits a request accepts, in tokens, both included.
inline constexpr std::uint32_t kMinOutputTokens = 1'000;
inline constexpr std::uint32_t kMaxOutputTokens = 6'000;
// The largest input text one request carries, in bytes.
inline constexpr std::size_t kMaxInputBytes = 64'000;

// "responses", "chat/completions" or "messages": appended to the base address after a "/".
std::string_view endpoint_path(Protocol protocol);

// The JSON body of a request in the route's protocol, keys in the order providers document.
Json request_body(const AiRoute& route, std::string_view user_message, std::uint32_t output_limit);

// Sends `input` (one planned part of a meeting) to the route's endpoint.
Result<data::SummaryResult> generate_summary_for_route(std::string_view api_key, std::string_view input,
                                                       std::string_view recorded_at, const AiRoute& route,
                                                       std::uint32_t output_limit,
                                                       const provider::ProviderLimits& limits = {});

// The same to an explicit endpoint address.
Result<data::SummaryResult> generate_summary_at_route(std::string_view api_key, std::string_view input,
                                                      std::string_view recorded_at, const std::string& endpoint_url,
                                                      const AiRoute& route, std::uint32_t output_limit,
                                                      const provider::ProviderLimits& limits = {});

// The model's text of a successful answer body, once the answer is finished.
Result<std::string> model_text(Protocol protocol, const Json& answer);

// The SummaryResult in the model's text: a JSON object, possibly inside a ```json fence.
Result<data::SummaryResult> parse_model_text(std::string_view text);

}  // namespace quorla::ai::summary

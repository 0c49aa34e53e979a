#pragma once
// The HTTP layer shared by summary requests and the model list: one client per request with
// the providers' time limits, the credential headers of a route, and the reading of an answer
// into text under the size cap. Every failure is a sentence for the user; nothing here logs a
// header or a body, since both carry the API key and meeting text.
//
// Threading: free functions; each call blocks its thread for one transfer.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/ai_route.h"
#include "core/http_client.h"
#include "core/result.h"

namespace quorla::ai::provider {

// Time limits of provider requests. The application uses the defaults; tests shorten them.
struct ProviderLimits {
    std::chrono::milliseconds connect_timeout{20'000};
    // The whole request: connect, send and read the whole body.
    std::chrono::milliseconds request_timeout{180'000};
};

// Answers larger than this are refused while they stream in.
inline constexpr std::uint64_t kMaxResponseBytes = 4'194'304;

// A client that follows no redirects (a 3xx is an answer) and speaks http and https only.
Result<HttpClient> http_client(const ProviderLimits& limits = {});

// A request to `url` carrying the route's credential headers: "anthropic-version" always and
// "x-api-key" for the Anthropic protocol, "Authorization: Bearer" for the others; an empty key
// adds no credential header.
HttpRequest authenticated(std::string method, std::string url, const AiRoute& route, std::string_view api_key);

// A whole answer: the status and the body, valid UTF-8 text.
struct ProviderAnswer {
    int status = 0;
    std::string body;
};

// Sends `request` and reads the whole body before the status is looked at. Fails with
// `not_sent` when no answer arrived (no connection, TLS, time-out before the head), and with
// the sentences of a body over 4 MB, a body broken off and a body that is not UTF-8.
Result<ProviderAnswer> read_response(const HttpClient& client, HttpRequest request, std::string_view not_sent);

// "AI provider returned HTTP <status>. " and a hint for that status.
std::string api_error(std::uint16_t status);

}  // namespace quorla::ai::provider

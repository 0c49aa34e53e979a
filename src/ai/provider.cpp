/*
 * Builds the HTTP client and credential headers for an AI request, reads the answer under a size
 * cap and words its failures for the user. A caller makes the client, fills a request from
 * `authenticated` and passes both to read_response. That function reports only transport and text
 * failures, so the caller must check the status itself and can use api_error for the message.
 */
#include "ai/provider.h"

#include "core/utf8.h"

namespace quorla::ai::provider {

Result<HttpClient> http_client(const ProviderLimits& limits) {
    HttpClientOptions options;
    options.connect_timeout = limits.connect_timeout;
    options.total_timeout = limits.request_timeout;
    // With redirects off, the credential headers go only to the URL the caller gave, and a 3xx
    // reaches api_error, which has its own hint for it.
    options.follow_redirects = false;
    auto client = HttpClient::create(std::move(options));
    if (!client) return fail("Could not create the AI connection.");
    return client;
}

HttpRequest authenticated(std::string method, std::string url, const AiRoute& route, std::string_view api_key) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    // The version header does not depend on the key, so it is sent even when the key is empty.
    if (route.protocol == Protocol::AnthropicMessages) {
        request.headers.push_back({"anthropic-version", "2023-06-01"});
        if (!api_key.empty()) request.headers.push_back({"x-api-key", std::string(api_key)});
    } else if (!api_key.empty()) {
        request.headers.push_back({"Authorization", "Bearer " + std::string(api_key)});
    }
    return request;
}

Result<ProviderAnswer> read_response(const HttpClient& client, HttpRequest request, std::string_view not_sent) {
    // Replaces whatever limit the caller had set in the request.
    request.max_body_bytes = kMaxResponseBytes;
    ProviderAnswer answer;
    HttpStreamHandler handler;
    // The handler holds `answer` by reference and adds to it while `send` runs. If the transfer
    // fails, the partial body is dropped with it.
    handler.on_body = [&](std::string_view piece) -> Status {
        answer.body.append(piece);
        return {};
    };
    auto head = client.send(request, handler);
    if (!head) {
        switch (head.error().kind) {
            case HttpErrorKind::NoResponse: return fail(std::string(not_sent));
            case HttpErrorKind::TooLarge: return fail("The endpoint response exceeded 4 MB. No summary was saved.");
            case HttpErrorKind::BodyFailed:
            case HttpErrorKind::Stalled:
            case HttpErrorKind::Aborted: return fail("The AI response was interrupted.");
        }
        return fail("The AI response was interrupted.");
    }
    // Checked on the whole body, since one character may be split between two pieces.
    if (!utf8::validate(answer.body)) return fail("The endpoint returned invalid text.");
    answer.status = head->status;
    return answer;
}

std::string api_error(std::uint16_t status) {
    std::string hint;
    if (status == 401 || status == 403) {
        hint = "Check this provider's API key and model permissions.";
    } else if (status == 404) {
        hint = "Check the model ID and API base URL.";
    } else if (status == 429) {
        hint = "Check provider credits and rate limits, then retry when ready.";
    } else if (status >= 300 && status <= 399) {
        hint = "Redirects are blocked. Use the final API base URL.";
    } else {
        // Takes in every status without a branch above, such as 400 and the 5xx range.
        hint = "Check endpoint compatibility and provider status. No automatic retry was made.";
    }
    return "AI provider returned HTTP " + std::to_string(status) + ". " + hint;
}

}  // namespace quorla::ai::provider

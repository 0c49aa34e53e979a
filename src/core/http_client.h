#pragma once
// The one HTTP client of the application, over libcurl. Every use gets the same safe base:
// only http and https, plain http only to this computer (a loopback host name, connected to a
// loopback address), TLS peer and host verification always on (an extra root certificate
// may be added, never verification taken away), no proxy for loopback hosts, no redirects
// unless the client is built to follow them, and body size caps enforced while bytes arrive.
// It never logs: headers and bodies carry API keys and tokens.
//
// Threading: a client is immutable after `create`; any number of threads may send through
// the same client at once. Each call blocks its thread until the transfer ends, and its
// callbacks run on that thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorla {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpClientOptions {
    // Time allowed to resolve, connect and finish the TLS handshake.
    std::chrono::milliseconds connect_timeout{20'000};
    // Time allowed for the whole request, body included; none means no limit.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Fails the transfer when nothing at all was sent or received for this long.
    std::optional<std::chrono::milliseconds> stall_timeout;
    bool follow_redirects = false;
    int max_redirects = 10;
    // Refuse plain http, also as a redirect target.
    bool https_only = false;
    // PEM text of root certificates trusted in addition to the system's.
    std::optional<std::string> extra_root_ca_pem;
    // "host:port:address" entries that replace name resolution for those hosts (libcurl's
    // resolve list). Tests use them to reach a listener under a chosen name.
    std::vector<std::string> pinned_addresses;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    // Overrides the client's total time-out for this request.
    std::optional<std::chrono::milliseconds> total_timeout;
    // The body may not grow past this many bytes; checked before each piece is handed on.
    std::optional<std::uint64_t> max_body_bytes;
    // A stop asked for here ends the transfer at once (an Aborted error), from any thread.
    std::stop_token stop;
};

// The head of the final answer (after any followed redirects).
struct HttpResponseHead {
    int status = 0;
    std::vector<HttpHeader> headers;
    // The declared Content-Length, when the answer has one and is not chunked.
    std::optional<std::uint64_t> content_length;

    bool success() const { return status >= 200 && status < 300; }
    // The value of the first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
    HttpResponseHead head;
    std::string body;
};

enum class HttpErrorKind {
    NoResponse,  // not sent, or no answer head arrived (address, connection, TLS, time-out)
    BodyFailed,  // the answer began but its body broke off (connection, time-out)
    Stalled,     // nothing was sent or received for the stall time-out
    TooLarge,    // the body grew past the request's cap
    Aborted,     // a callback of the caller refused (the message is its own), or the request's stop
};

struct HttpError {
    HttpErrorKind kind;
    std::string message;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// Receives the answer as it arrives. `on_head` runs once, before any body piece; an error
// from either callback stops the transfer and comes back unchanged as an Aborted error.
struct HttpStreamHandler {
    std::function<Status(const HttpResponseHead&)> on_head;
    std::function<Status(std::string_view piece)> on_body;
};

class HttpClient {
public:
    // Fails when the extra root certificate text holds no usable certificate, or when there is
    // one and libcrypto or libcurl cannot be loaded (without one, libcurl is loaded by the first
    // request).
    static Result<HttpClient> create(HttpClientOptions options = {});

    // Sends the request and streams the answer through `handler`. Any status is an answer:
    // the caller decides what a 404 means. Returns the head of the answer.
    HttpResult<HttpResponseHead> send(const HttpRequest& request, const HttpStreamHandler& handler) const;

    // Sends the request and collects the body in memory (set a cap on the request).
    HttpResult<HttpResponse> fetch(const HttpRequest& request) const;

    const HttpClientOptions& options() const { return m_options; }

private:
    HttpClient(HttpClientOptions options, std::shared_ptr<const std::string> ca_bundle);

    HttpClientOptions m_options;
    // System roots plus the extra ones, when extra ones were given.
    std::shared_ptr<const std::string> m_ca_bundle;
};

// "HTTP status 404": the text for an answer whose status a caller does not accept.
std::string http_status_text(int status);

}  // namespace quorla

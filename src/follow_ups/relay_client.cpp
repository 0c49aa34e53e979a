/*
 * Builds the relay's HTTP client and turns one streamed exchange into a status with an optional
 * body. The two stream callbacks share the locals of send: the head decides whether the body is
 * wanted, the body callback collects it under the cap, and either stops the transfer by returning
 * an error. After the transfer those locals, not its result alone, tell a deliberate stop from a
 * missing reply.
 */
#include "follow_ups/relay_client.h"

#include <algorithm>

#include "follow_ups/relay_texts.h"

namespace quorla::follow_ups {

Result<HttpClient> client(const ClientOptions& options) {
    auto built = HttpClient::create({.total_timeout = options.total_timeout,
                                     .follow_redirects = false,
                                     .https_only = true,
                                     .extra_root_ca_pem = options.extra_root_ca_pem});
    if (!built) return fail(text::kCouldNotInitialize);
    return std::move(*built);
}

std::optional<RelayReply> send(const HttpClient& relay, const RelayConnection& connection, std::string_view method,
                               std::string_view path, const std::optional<std::string>& json_body,
                               std::initializer_list<int> read_body_of) {
    HttpRequest request{.method = std::string(method), .url = connection.url_of(path)};
    request.headers.push_back({"Authorization", "Bearer " + connection.token});
    if (json_body) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = *json_body;
    }

    std::optional<int> status;
    bool reading = false;
    bool overflow = false;
    std::string body;
    // Stopping the transfer at the head is how an unread body is discarded.
    constexpr std::string_view kUnread = "body not read";
    HttpStreamHandler handler{
        .on_head = [&](const HttpResponseHead& head) -> Status {
            // Stored before any stop below, so a transfer cut short on purpose still yields its
            // status.
            status = head.status;
            reading = std::find(read_body_of.begin(), read_body_of.end(), head.status) != read_body_of.end();
            if (!reading) return fail(std::string(kUnread));
            // A declared length over the cap ends the transfer before any body is collected;
            // without one, the check in on_body decides.
            if (head.content_length && *head.content_length > kMaxReplyBytes) {
                overflow = true;
                return fail(std::string(kUnread));
            }
            return {};
        },
        .on_body = [&](std::string_view piece) -> Status {
            // Checked before appending, so the buffer never passes the cap: 60,000 bytes held plus
            // a piece of 6,000 exceeds 65,536 and stops, while exactly 65,536 is accepted.
            if (body.size() + piece.size() > kMaxReplyBytes) {
                overflow = true;
                return fail(std::string(kUnread));
            }
            body.append(piece);
            return {};
        },
    };
    auto sent = relay.send(request, handler);
    if (!status) return std::nullopt;  // no head: no reply at all
    RelayReply reply{.status = *status};
    // A body that broke off, for instance at the timeout, leaves this empty with too_long false,
    // so callers can tell it from an oversized one.
    if (sent && reading && !overflow) reply.body = std::move(body);
    reply.too_long = reading && overflow;
    return reply;
}

}  // namespace quorla::follow_ups

/*
 * Asks the relay once whether a chat is subscribed and turns the outcome into success or one
 * sentence. The status code is judged first, and the body is read only for a 200.
 */
#include "follow_ups/status_check.h"

#include "core/json.h"
#include "follow_ups/relay_texts.h"

namespace quorla::follow_ups {

namespace {

// {"subscribed": <bool>}, other keys ignored, a repeated key refused; none otherwise.
std::optional<bool> subscribed_of(const std::optional<std::string>& body) {
    // A missing body ends like malformed JSON: the caller reports kInvalidStatus, which keeps "no
    // usable answer" apart from a clear false.
    if (!body) return std::nullopt;
    auto json = parse_json(*body, {.refuse_duplicate_keys = true});
    if (!json || !json->is_object()) return std::nullopt;
    auto subscribed = json->find("subscribed");
    if (subscribed == json->end() || !subscribed->is_boolean()) return std::nullopt;
    return subscribed->get<bool>();
}

}  // namespace

Status verify_subscription(const RelayConnection& connection, const ClientOptions& options) {
    TRY_ASSIGN(HttpClient relay, client(options));
    auto reply = send(relay, connection, "GET", "v1/assistant-events/status", std::nullopt, {200});
    if (!reply) return fail(text::kCouldNotReach);
    if (reply->status == 200) {
        auto subscribed = subscribed_of(reply->body);
        if (!subscribed) return fail(text::kInvalidStatus);
        if (!*subscribed) return fail(text::kSubscribeFirst);
        return {};
    }
    if (reply->status == 401 || reply->status == 403) return fail(text::kTokenRefused);
    // Whatever is neither 200, 401 nor 403 ends here, for example a 500.
    return fail(text::kCouldNotVerify);
}

}  // namespace quorla::follow_ups

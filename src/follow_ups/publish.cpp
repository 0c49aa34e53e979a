#include "follow_ups/publish.h"

#include "core/json.h"
#include "follow_ups/relay_client.h"

namespace quorla::follow_ups {

namespace {

constexpr std::string_view kDelivered = "delivered";
constexpr std::string_view kRetrying = "retrying";
constexpr std::string_view kConnectionNeeded = "connection_needed";
constexpr std::string_view kFailed = "failed";

// The value of `key` in a reply object that must hold it with the JSON type `is_type` checks;
// none when the body is missing, not such an object or names a key twice.
template <class IsType>
std::optional<Json> reply_field(const std::optional<std::string>& body, const char* key, IsType is_type) {
    if (!body) return std::nullopt;
    auto json = parse_json(*body, {.refuse_duplicate_keys = true});
    if (!json || !json->is_object()) return std::nullopt;
    auto found = json->find(key);
    if (found == json->end() || !is_type(*found)) return std::nullopt;
    return *found;
}

}  // namespace

std::uint32_t backoff_delay_s(std::uint32_t attempts) {
    const std::uint32_t doublings = attempts < 8 ? attempts : 8;
    const std::uint32_t delay = std::uint32_t{5} << doublings;
    return delay < 900 ? delay : 900;
}

Outcome publish(const HttpClient& relay, const RelayConnection& connection, const data::WorkFollowUpEvent& event) {
    const Outcome retry{kRetrying, backoff_delay_s(event.attempts)};
    const Outcome connection_needed{kConnectionNeeded, kConnectionNeededDelayS};
    const Outcome failed{kFailed, std::nullopt};

    auto reply = send(relay, connection, "POST", "v1/assistant-events", event.body, {200, 409});
    if (!reply) return retry;
    const int status = reply->status;
    if (status == 200) {
        // The relay took the event; only its receipt was more than is read. Sending it again
        // would deliver it twice.
        if (reply->too_long) return {kDelivered, std::nullopt};
        auto delivered = reply_field(reply->body, "delivered", [](const Json& v) { return v.is_boolean(); });
        if (delivered && delivered->get<bool>()) return {kDelivered, std::nullopt};
        return retry;
    }
    if (status == 401 || status == 403) return connection_needed;
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return retry;
    if (status == 409) {
        auto error = reply_field(reply->body, "error", [](const Json& v) { return v.is_string(); });
        if (!error) return retry;
        return error->get<std::string>() == "no_subscription" ? connection_needed : failed;
    }
    return failed;
}

}  // namespace quorla::follow_ups

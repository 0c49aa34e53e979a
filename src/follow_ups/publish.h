#pragma once
// Sending one queued follow-up to the relay and reading what its answer means for the event.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/http_client.h"
#include "data/follow_up_records.h"
#include "follow_ups/relay_connection.h"

namespace quorla::follow_ups {

// What becomes of the event: its status word, and the wait before the next try when it is
// kept (none: the event is deleted).
struct Outcome {
    std::string_view status;  // "delivered", "retrying", "connection_needed" or "failed"
    std::optional<std::uint32_t> retry_delay_s;

    bool operator==(const Outcome&) const = default;
};

// The wait after a retried delivery: 5 s doubled per earlier retry, at most 900 s.
std::uint32_t backoff_delay_s(std::uint32_t attempts);

// A refused token, a chat no longer subscribed or an unreadable stored connection: a fixed wait.
inline constexpr std::uint32_t kConnectionNeededDelayS = 300;

// POSTs the event's body, as stored, to v1/assistant-events and classifies the answer. Never
// fails: a transport failure is an outcome like any other.
Outcome publish(const HttpClient& relay, const RelayConnection& connection, const data::WorkFollowUpEvent& event);

}  // namespace quorla::follow_ups

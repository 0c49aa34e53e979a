#pragma once
// The relay queue's records: its single settings row and the event the delivery loop takes.

#include <cstdint>
#include <optional>
#include <string>

namespace quorla::data {

struct WorkFollowUpConfig {
    bool enabled = false;
    std::optional<std::string> credential_slot;  // names the stored relay connection
    // The outcome of the latest finished or retried delivery, or "failed" after an expiry;
    // cleared by every change of these settings.
    std::optional<std::string> last_delivery_status;

    bool operator==(const WorkFollowUpConfig&) const = default;
};

// An event that is due. `body` is the payload, fixed at the event's first take.
struct WorkFollowUpEvent {
    std::string event_id;  // "evt_" and 32 lower-case hex digits
    std::string body;
    std::uint32_t attempts = 0;

    bool operator==(const WorkFollowUpEvent&) const = default;
};

}  // namespace quorla::data

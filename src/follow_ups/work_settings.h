#pragma once
// What the interface sees of the relay: {"chatgpt_work": {enabled, configured,
// last_delivery_status}}. Reads the configuration only; no secret store, no relay.

#include "core/json.h"
#include "core/result.h"

namespace quorla::data {
class Repository;
}

namespace quorla::follow_ups {

// The answer of the three follow-up commands, or the store's error text.
Result<Json> get_follow_up_settings(data::Repository& repository);

}  // namespace quorla::follow_ups

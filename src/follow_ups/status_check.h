#pragma once
// The relay's status request, which proves that a chat is subscribed before a connection is
// saved or switched on.

#include "core/result.h"
#include "follow_ups/relay_client.h"
#include "follow_ups/relay_connection.h"

namespace quorla::follow_ups {

// GET v1/assistant-events/status with a client built for this check alone. Succeeds only on
// 200 with {"subscribed": true}; every other answer is its sentence.
Status verify_subscription(const RelayConnection& connection, const ClientOptions& options = {});

}  // namespace quorla::follow_ups

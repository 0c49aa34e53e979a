#pragma once
// One pass of the follow-up delivery: find out whether an event is due, read the relay
// connection outside the lock, then under the follow-up lock make sure the configuration is
// still the one read, send the first due event and record its outcome.
//
// Threading: blocks on the secret store, the lock and up to one relay request; run it on the
// blocking pool. Passes must not overlap (the delivery loop runs one at a time).

#include <filesystem>
#include <mutex>

#include "core/http_client.h"
#include "core/result.h"
#include "platform/secret_store.h"

namespace quorla::data {
class Repository;
}

namespace quorla::follow_ups {

struct DeliveryContext {
    data::Repository& repository;
    std::filesystem::path data_dir;
    platform::SecretStore* secrets;  // null: no secret store, so no connection can be read
    std::mutex& follow_up_lock;
};

// Fails only with the store's error text; relay and secret-store failures are outcomes.
Status deliver_pending(const DeliveryContext& context, const HttpClient& relay);

}  // namespace quorla::follow_ups

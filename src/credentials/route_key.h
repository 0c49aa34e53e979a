#pragma once
// The key of a route from the store that holds it: the OpenAI provider's from Credentials,
// every other provider's from ProviderCredentials. The model list and the cloud summary read
// it the same way, and a running summary watches the same store's counter.
//
// Threading: blocks on the keyring; call from the blocking pool.

#include <cstdint>

#include "ai/ai_route.h"
#include "credentials/credential_status.h"
#include "credentials/credentials.h"
#include "credentials/provider_credentials.h"

namespace quorla::credentials {

struct KeyStores {
    Credentials& openai;
    ProviderCredentials& providers;
};

// The key with the counter value of its store at the read.
Result<VersionedKey> read_route_key(KeyStores stores, data::Repository& repository, const ai::AiRoute& route);

// The current counter of the store that holds the route's key; read without any lock.
std::uint64_t route_key_version(KeyStores stores, const ai::AiRoute& route);

}  // namespace quorla::credentials

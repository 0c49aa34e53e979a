#include "credentials/route_key.h"

namespace quorla::credentials {

Result<VersionedKey> read_route_key(KeyStores stores, data::Repository& repository, const ai::AiRoute& route) {
    Result<VersionedKey> read = route.provider == ai::Provider::OpenAi ? stores.openai.read_versioned(repository)
                                                                       : stores.providers.read(route);
    // A key the request could not carry would fail as a connection error; ask for a new one.
    if (read) TRY(sendable_key(read->key));
    return read;
}

std::uint64_t route_key_version(KeyStores stores, const ai::AiRoute& route) {
    return route.provider == ai::Provider::OpenAi ? stores.openai.version() : stores.providers.version();
}

}  // namespace quorla::credentials

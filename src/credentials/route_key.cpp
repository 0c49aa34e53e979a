#include "credentials/route_key.h"

namespace quorla::credentials {

Result<VersionedKey> read_route_key(KeyStores stores, data::Repository& repository, const ai::AiRoute& route) {
    if (route.provider == ai::Provider::OpenAi) return stores.openai.read_versioned(repository);
    return stores.providers.read(route);
}

std::uint64_t route_key_version(KeyStores stores, const ai::AiRoute& route) {
    return route.provider == ai::Provider::OpenAi ? stores.openai.version() : stores.providers.version();
}

}  // namespace quorla::credentials

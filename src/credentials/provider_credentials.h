#pragma once
// The API keys of the Anthropic provider and of custom endpoints: one keyring item per
// credential scope of the data folder. (The OpenAI key is Credentials'.) Keys are never kept
// in memory: every call goes to the keyring.
//
// Threading: every operation holds the store's operation lock from start to end, keyring
// calls included, so they are serialized process-wide; call them from the blocking pool. The
// change counter is atomic: a running summary reads it without the lock and stops when it no
// longer matches the value its key was read with.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "credentials/credential_status.h"
#include "credentials/keychain_store.h"
#include "ai/ai_route.h"
#include "platform/secret_store.h"

namespace quorla::credentials {

class ProviderCredentials {
public:
    ProviderCredentials(std::shared_ptr<platform::SecretStore> secrets, std::filesystem::path data_dir);

    // The scope's key with the counter value at the read. A custom endpoint may have no key
    // (the empty text); Anthropic without a key fails with a sentence.
    Result<VersionedKey> read(const ai::AiRoute& route);
    // Never fails: a keyring failure becomes the status's error.
    CredentialStatus status(const ai::AiRoute& route);
    // Stores the trimmed key and reads it back. A key that passes validation raises the
    // counter, even when the keyring then fails.
    Status save(const ai::AiRoute& route, std::string_view key);
    // Deletes the scope's key (none stored counts as deleted); always raises the counter.
    Status remove(const ai::AiRoute& route);

    // The change counter, raised by every checked save and every remove of any scope.
    std::uint64_t version() const { return m_version.load(); }

private:
    KeychainStore item(const ai::AiRoute& route) const;

    std::shared_ptr<platform::SecretStore> m_secrets;
    const std::filesystem::path m_data_dir;
    std::mutex m_operation_lock;
    std::atomic<std::uint64_t> m_version{0};
};

}  // namespace quorla::credentials

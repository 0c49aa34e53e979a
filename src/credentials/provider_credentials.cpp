/*
 * Reads, checks, stores and deletes one keyring item per AI route, and hands each key out paired
 * with a change counter. Every public operation here takes the lock and finds its item through
 * item(), from the data folder and the route's credential scope. save() and remove() advance the
 * counter that read() stamps on its result; status() leaves it as it is.
 */
#include "credentials/provider_credentials.h"

#include "credentials/keyring_texts.h"

namespace quorla::credentials {

ProviderCredentials::ProviderCredentials(std::shared_ptr<platform::SecretStore> secrets, std::filesystem::path data_dir)
    : m_secrets(std::move(secrets)), m_data_dir(std::move(data_dir)) {}

KeychainStore ProviderCredentials::item(const ai::AiRoute& route) const {
    return KeychainStore::for_ai_scope(m_data_dir, route.credential_scope());
}

Result<VersionedKey> ProviderCredentials::read(const ai::AiRoute& route) {
    std::lock_guard lock(m_operation_lock);
    TRY_ASSIGN(std::optional<std::string> stored, item(route).read(*m_secrets));
    // A custom endpoint may run without a key; its requests then carry none.
    if ((stored && !stored->empty()) || route.provider == ai::Provider::Custom)
        return VersionedKey{stored.value_or(""), m_version.load()};
    return fail("Save this provider's API key in AI Summary settings first.");
}

CredentialStatus ProviderCredentials::status(const ai::AiRoute& route) {
    std::lock_guard lock(m_operation_lock);
    auto stored = item(route).read(*m_secrets);
    if (!stored) return {.configured = false, .migration_pending = false, .error = stored.error()};
    if (*stored) {
        // A key that is present but could not be sent is reported as not configured, with the
        // reason as the error.
        if (auto sendable = sendable_key(**stored); !sendable)
            return {.configured = false, .migration_pending = false, .error = sendable.error()};
    }
    return {.configured = *stored && !(*stored)->empty(), .migration_pending = false, .error = std::nullopt};
}

Status ProviderCredentials::save(const ai::AiRoute& route, std::string_view key) {
    std::lock_guard lock(m_operation_lock);
    TRY_ASSIGN(std::string trimmed, normalized_key(key));
    // Raised after validation but before the write: a refused key leaves running summaries alone,
    // while an accepted one is signalled before the keyring item changes.
    ++m_version;
    const KeychainStore address = item(route);
    TRY(address.write(*m_secrets, trimmed));
    TRY_ASSIGN(std::optional<std::string> stored, address.read(*m_secrets));
    // If the item is missing at read-back, the optional is empty, which also compares unequal and
    // fails.
    if (stored != trimmed) return fail(std::string(text::kCouldNotVerify));
    return {};
}

Status ProviderCredentials::remove(const ai::AiRoute& route) {
    std::lock_guard lock(m_operation_lock);
    // Raised first: a summary run must stop even when the deletion then fails.
    ++m_version;
    return item(route).remove(*m_secrets);
}

}  // namespace quorla::credentials

/*
 * Keeps one key in the secret store and retires the copy in the database. The public operations
 * take the operation lock; migrate, save and remove then run their _locked half and pass its
 * outcome through remember, from which status later reports the last failure. Where a key is
 * written, the order is write, read back, and only then clear the database copy, so a failure
 * before that point leaves the old key in place.
 */
#include "credentials/credentials.h"

#include "core/utf8.h"
#include "credentials/keyring_texts.h"
#include "data/repository.h"

namespace quorla::credentials {

Credentials::Credentials(std::shared_ptr<platform::SecretStore> secrets, KeychainStore store)
    : m_secrets(std::move(secrets)), m_store(std::move(store)) {}

// Called with the operation lock held. A success clears the failure of an earlier operation,
// whichever one that was.
Status Credentials::remember(Status outcome) {
    std::lock_guard lock(m_last_error_lock);
    if (outcome) m_last_error.reset();
    else m_last_error = outcome.error();
    return outcome;
}

// An absent item never equals expected, so a write that left nothing behind fails here like one
// that left another key.
Status Credentials::verify(std::string_view expected) {
    TRY_ASSIGN(std::optional<std::string> stored, m_store.read(*m_secrets));
    if (stored != expected) return fail(std::string(text::kCouldNotVerifyRetained));
    return {};
}

Status Credentials::migrate(data::Repository& repository) {
    std::lock_guard lock(m_operation_lock);
    return remember(migrate_locked(repository));
}

Status Credentials::migrate_locked(data::Repository& repository) {
    TRY_ASSIGN(std::optional<std::string> legacy, repository.legacy_api_key());
    if (legacy) {
        // Raised only when the database holds a key; a migration with nothing to move leaves the
        // counter alone.
        ++m_version;
        const std::string trimmed(utf8::trim(*legacy));
        // A blank key is dropped without touching the keyring.
        if (!trimmed.empty()) {
            TRY_ASSIGN(std::optional<std::string> stored, m_store.read(*m_secrets));
            // An equal key already in the keyring is accepted without a write, so a run that
            // stopped between writing and clearing can be repeated. A different one is left
            // untouched for the user to decide.
            if (!stored) TRY(m_store.write(*m_secrets, trimmed));
            else if (*stored != trimmed) return fail(std::string(text::kDifferentKey));
            TRY(verify(trimmed));
        }
        TRY_CTX(repository.clear_legacy_api_key(), text::kCleanupFailedPrefix);
    }
    // A compaction left pending by an earlier run is finished here too.
    TRY_CTX(repository.finish_credential_cleanup(), text::kCleanupFailedPrefix);
    return {};
}

Status Credentials::save(data::Repository& repository, std::string_view key) {
    std::lock_guard lock(m_operation_lock);
    return remember(save_locked(repository, key));
}

Status Credentials::save_locked(data::Repository& repository, std::string_view key) {
    // Raised before validation: any attempt to change the key stops a running summary.
    ++m_version;
    TRY_ASSIGN(std::string trimmed, normalized_key(key));
    TRY(m_store.write(*m_secrets, trimmed));
    TRY(verify(trimmed));
    TRY(repository.clear_legacy_api_key());
    return repository.finish_credential_cleanup();
}

Status Credentials::remove(data::Repository& repository) {
    std::lock_guard lock(m_operation_lock);
    return remember(remove_locked(repository));
}

Status Credentials::remove_locked(data::Repository& repository) {
    ++m_version;
    // The keyring goes first: if this fails, the database key and its pending state are not
    // touched.
    TRY(m_store.remove(*m_secrets));
    TRY(repository.clear_legacy_api_key());
    return repository.finish_credential_cleanup();
}

CredentialStatus Credentials::status(data::Repository& repository) {
    std::lock_guard lock(m_operation_lock);
    auto pending = repository.credential_migration_pending();
    if (!pending) return {.configured = false, .migration_pending = false, .error = pending.error()};
    CredentialStatus status{.migration_pending = *pending};
    // While a migration is pending the keyring is not read, and configured stays false.
    if (!*pending) {
        auto stored = m_store.read(*m_secrets);
        if (!stored) return {.configured = false, .migration_pending = false, .error = stored.error()};
        // A key that requests cannot carry counts as unreadable: the user has to save it again.
        if (*stored) {
            if (auto sendable = sendable_key(**stored); !sendable)
                return {.configured = false, .migration_pending = false, .error = sendable.error()};
        }
        status.configured = *stored && !(*stored)->empty();
    }
    // A remembered failure takes precedence over the general notice that a migration is waiting,
    // and it can accompany configured = true.
    std::lock_guard error_lock(m_last_error_lock);
    if (m_last_error) status.error = m_last_error;
    else if (*pending) status.error = std::string(text::kAwaitingMigration);
    return status;
}

Result<VersionedKey> Credentials::read_versioned(data::Repository& repository) {
    std::lock_guard lock(m_operation_lock);
    TRY_ASSIGN(bool pending, repository.credential_migration_pending());
    if (pending) return fail(std::string(text::kFinishMigration));
    TRY_ASSIGN(std::optional<std::string> stored, m_store.read(*m_secrets));
    if (!stored || utf8::is_blank(*stored)) return fail(std::string(text::kOpenAiKeyMissing));
    // The counter is raised only under the operation lock, which is held here, so key and version
    // belong together. A caller can later compare with version() to notice a change.
    return VersionedKey{std::move(*stored), m_version.load()};
}

}  // namespace quorla::credentials

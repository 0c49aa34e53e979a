#pragma once
// The OpenAI provider's key: one keyring item of the data folder, and the move of the copy
// that older versions kept in plain text in the meeting database. A key still in the database
// is never used for requests: until it has been moved and the database compacted, reads for
// requests are refused.
//
// Threading: every operation holds the operation lock from start to end (keyring and database
// calls included), so the start-up migration and the commands never interleave; call them
// from the blocking pool. Lock order: the operation lock, then last_error's lock, then the
// meeting store's connection lock. The change counter is atomic and read by running
// summaries without the lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "credentials/credential_status.h"
#include "credentials/keychain_store.h"
#include "platform/secret_store.h"

namespace quorla::data {
class Repository;
}

namespace quorla::credentials {

class Credentials {
public:
    // The store of the key at `store` (KeychainStore::for_data_dir of the data folder).
    Credentials(std::shared_ptr<platform::SecretStore> secrets, KeychainStore store);

    // Moves the database key into the keyring (trimmed; a blank one is dropped), clears it and
    // compacts the database. Outcome also kept as last_error.
    Status migrate(data::Repository& repository);
    // Never fails; errors become the status's error.
    CredentialStatus status(data::Repository& repository);
    // Stores the trimmed key, checks it, and ends a pending migration by dropping the database
    // key unseen. Always raises the counter, even for a rejected key.
    Status save(data::Repository& repository, std::string_view key);
    // Deletes the key and ends a pending migration. Always raises the counter.
    Status remove(data::Repository& repository);
    // The key for a request, unchanged, with the counter value at the read.
    Result<VersionedKey> read_versioned(data::Repository& repository);

    std::uint64_t version() const { return m_version.load(); }

private:
    Status migrate_locked(data::Repository& repository);
    Status save_locked(data::Repository& repository, std::string_view key);
    Status remove_locked(data::Repository& repository);
    // Reads the item back: ok when it holds exactly `expected`.
    Status verify(std::string_view expected);
    // Keeps the outcome's failure (or none) as last_error and hands the outcome back.
    Status remember(Status outcome);

    std::shared_ptr<platform::SecretStore> m_secrets;
    const KeychainStore m_store;
    std::mutex m_operation_lock;
    std::mutex m_last_error_lock;
    std::optional<std::string> m_last_error;  // guarded by m_last_error_lock
    std::atomic<std::uint64_t> m_version{0};
};

}  // namespace quorla::credentials

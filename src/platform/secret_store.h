#pragma once
// The system's secret store as the core sees it: one item per (service, account) pair holding
// bytes. On Linux this is the Secret Service (any provider: gnome-keyring, KWallet,
// KeePassXC). There is no fallback: when the service cannot be reached or is locked, every
// operation fails and nothing is written anywhere else. A locked item is never taken for an
// absent one: an operation that meets one asks the service to unlock it (at most one prompt
// per operation) and fails when it stays locked.
//
// The store hands back bytes as they are kept; whether they are text is the caller's concern.
// Failures carry the platform's numeric code and what kind of failure it was, never the message
// of the call: callers turn them into the sentence the user sees, and no secret can travel in
// an error.
//
// Thread contract: every operation blocks until the service answers; call them from the
// blocking pool, never from the main thread. Implementations may be called from several
// threads at once.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorla::platform {

enum class SecretFailure {
    Refused,        // the service answered and refused, or the item stayed locked
    NoService,      // no secret service answers where the desktop's would be
    NotResponding,  // the service is there but did not answer in time
    NotCreated,     // there is no keyring to save into, and its creation was cancelled
};

struct SecretStoreError {
    int code = 0;  // the platform's code (a GError code on Linux)
    SecretFailure kind = SecretFailure::Refused;
    bool operator==(const SecretStoreError&) const = default;
};

template <class T>
using SecretResult = std::expected<T, SecretStoreError>;

class SecretStore {
public:
    SecretStore() = default;
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;
    virtual ~SecretStore() = default;

    // The item's bytes, or none when no item has this address.
    virtual SecretResult<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
    // Creates the item or replaces its bytes.
    virtual SecretResult<void> write(std::string_view service, std::string_view account, std::string_view bytes) = 0;
    // Deletes the item; an absent item counts as deleted. Succeeds only when the item is gone.
    virtual SecretResult<void> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace quorla::platform

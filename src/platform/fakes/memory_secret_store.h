#pragma once
// An in-memory secret store for tests: the items live in a map for the life of the object.
// It can be locked as a keyring is: existing items then cannot be read, replaced or deleted.
// Thread-safe.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/secret_store.h"

namespace quorla::platform {

class MemorySecretStore final : public SecretStore {
public:
    SecretResult<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
    SecretResult<void> write(std::string_view service, std::string_view account, std::string_view bytes) override;
    SecretResult<void> remove(std::string_view service, std::string_view account) override;

    // Every item, keyed by (service, account).
    std::map<std::pair<std::string, std::string>, std::string> items() const;
    // While locked, every operation that meets an item, and every write, fails with the
    // Secret Service's "is locked" code (2); an absent item still reads as absent.
    void set_locked(bool locked);

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> m_items;  // guarded by m_mutex
    bool m_locked = false;                                                            // guarded by m_mutex
};

}  // namespace quorla::platform

/*
 * Keeps secrets in a map keyed by service and account, with a switch that makes access fail as
 * locked. A missing item is an ordinary answer: read gives an empty optional and remove succeeds.
 */
#include "platform/fakes/memory_secret_store.h"

namespace quorla::platform {

namespace {
std::pair<std::string, std::string> key_of(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
}
constexpr SecretStoreError kLocked{2};
}  // namespace

SecretResult<std::optional<std::string>> MemorySecretStore::read(std::string_view service, std::string_view account) {
    std::lock_guard lock(m_mutex);
    auto found = m_items.find(key_of(service, account));
    // Comes before the locked check, so a locked store still reports a missing item and refuses
    // only one that exists.
    if (found == m_items.end()) return std::optional<std::string>();
    if (m_locked) return std::unexpected(kLocked);
    return std::optional<std::string>(found->second);
}

SecretResult<void> MemorySecretStore::write(std::string_view service, std::string_view account,
                                            std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    // Refused whether or not the item exists, unlike read and remove.
    if (m_locked) return std::unexpected(kLocked);
    m_items[key_of(service, account)] = std::string(bytes);
    return {};
}

SecretResult<void> MemorySecretStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(m_mutex);
    auto found = m_items.find(key_of(service, account));
    if (found == m_items.end()) return {};
    if (m_locked) return std::unexpected(kLocked);
    m_items.erase(found);
    return {};
}

std::map<std::pair<std::string, std::string>, std::string> MemorySecretStore::items() const {
    std::lock_guard lock(m_mutex);
    // Ignores m_locked, so a test can inspect the contents of a locked store.
    return {m_items.begin(), m_items.end()};
}

void MemorySecretStore::set_locked(bool locked) {
    std::lock_guard lock(m_mutex);
    m_locked = locked;
}

}  // namespace quorla::platform

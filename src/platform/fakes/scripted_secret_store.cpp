/*
 * Each operation first calls take() for the one-shot script in its slot and answers from that, or
 * forwards to the inner store when the slot is empty. The setters fill the slots; setting one
 * again before it is used replaces the earlier script.
 */
#include "platform/fakes/scripted_secret_store.h"

#include <stdexcept>

namespace quorla::platform {

namespace {
// Read is 0, Write 1 and Remove 2, the indexes into the three-element m_next and m_calls.
std::size_t index_of(ScriptedSecretStore::Operation operation) { return static_cast<std::size_t>(operation); }
}  // namespace

ScriptedSecretStore::ScriptedSecretStore(std::shared_ptr<SecretStore> inner) : m_inner(std::move(inner)) {}

std::optional<ScriptedSecretStore::Script> ScriptedSecretStore::take(Operation operation) {
    std::lock_guard lock(m_mutex);
    ++m_calls[index_of(operation)];
    auto script = std::move(m_next[index_of(operation)]);
    // A moved-from optional still holds a value, so without the reset the script would apply to
    // later calls too.
    m_next[index_of(operation)].reset();
    // Thrown after counting and clearing, so callers never get a Throw to handle.
    if (script && std::holds_alternative<Throw>(*script)) throw std::runtime_error("scripted secret store failure");
    return script;
}

SecretResult<std::optional<std::string>> ScriptedSecretStore::read(std::string_view service, std::string_view account) {
    if (auto script = take(Operation::Read)) {
        if (auto* error = std::get_if<SecretStoreError>(&*script)) return std::unexpected(*error);
        return std::get<std::optional<std::string>>(*script);
    }
    return m_inner->read(service, account);
}

SecretResult<void> ScriptedSecretStore::write(std::string_view service, std::string_view account,
                                              std::string_view bytes) {
    // The get cannot meet bytes: read_back_next fills the Read slot only.
    if (auto script = take(Operation::Write)) return std::unexpected(std::get<SecretStoreError>(*script));
    return m_inner->write(service, account, bytes);
}

SecretResult<void> ScriptedSecretStore::remove(std::string_view service, std::string_view account) {
    if (auto script = take(Operation::Remove)) return std::unexpected(std::get<SecretStoreError>(*script));
    return m_inner->remove(service, account);
}

void ScriptedSecretStore::fail_next(Operation operation, int code) { fail_next(operation, SecretStoreError{code}); }

void ScriptedSecretStore::fail_next(Operation operation, SecretStoreError error) {
    std::lock_guard lock(m_mutex);
    m_next[index_of(operation)] = error;
}

void ScriptedSecretStore::throw_next(Operation operation) {
    std::lock_guard lock(m_mutex);
    m_next[index_of(operation)] = Throw{};
}

void ScriptedSecretStore::read_back_next(std::optional<std::string> bytes) {
    std::lock_guard lock(m_mutex);
    // An empty `bytes` still fills the slot, with a script holding an empty optional, so the read
    // answers "no item" instead of forwarding.
    m_next[index_of(Operation::Read)] = std::move(bytes);
}

std::size_t ScriptedSecretStore::calls(Operation operation) const {
    std::lock_guard lock(m_mutex);
    return m_calls[index_of(operation)];
}

}  // namespace quorla::platform

#pragma once
// A secret store for tests that forwards to another one and can be told what to do instead
// for the next call of an operation: fail with a code, throw, or (for a read) answer other
// bytes than the store holds. It also counts the calls of each operation. Thread-safe.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/secret_store.h"

namespace quorla::platform {

class ScriptedSecretStore final : public SecretStore {
public:
    enum class Operation { Read, Write, Remove };

    explicit ScriptedSecretStore(std::shared_ptr<SecretStore> inner);

    SecretResult<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
    SecretResult<void> write(std::string_view service, std::string_view account, std::string_view bytes) override;
    SecretResult<void> remove(std::string_view service, std::string_view account) override;

    // The next call of `operation` fails with `code` without reaching the inner store.
    void fail_next(Operation operation, int code);
    // The next call of `operation` fails with `error` (a refusal, no service, no answer).
    void fail_next(Operation operation, SecretStoreError error);
    // The next call of `operation` throws std::runtime_error.
    void throw_next(Operation operation);
    // The next read answers `bytes` (none: no item) without reaching the inner store.
    void read_back_next(std::optional<std::string> bytes);
    // How often `operation` was called, scripted calls included.
    std::size_t calls(Operation operation) const;

private:
    struct Throw {};
    using Script = std::variant<SecretStoreError, Throw, std::optional<std::string>>;
    // The script for the next call of `operation`, taken out of the table; counts the call.
    std::optional<Script> take(Operation operation);

    std::shared_ptr<SecretStore> m_inner;
    mutable std::mutex m_mutex;
    std::optional<Script> m_next[3];  // guarded by m_mutex
    std::size_t m_calls[3] = {};      // guarded by m_mutex
};

}  // namespace quorla::platform

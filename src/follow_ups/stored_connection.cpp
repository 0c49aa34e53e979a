#include "follow_ups/stored_connection.h"

#include <exception>

#include "credentials/keychain_store.h"
#include "follow_ups/relay_texts.h"

namespace quorla::follow_ups {

namespace {

using credentials::KeychainStore;

// Runs `work`; a throw becomes `broken`. The secret store's own texts never reach the user
// here: each caller has a sentence of its own for a refusal.
template <class Work>
auto guarded(const char* broken, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception&) {
        return fail(broken);
    }
}

}  // namespace

Result<RelayConnection> read_connection(platform::SecretStore* secrets, const std::filesystem::path& data_dir,
                                        const std::string& slot) {
    return guarded(text::kCouldNotRead, [&]() -> Result<RelayConnection> {
        if (!secrets) return fail(text::kUnlockToRead);
        auto stored = KeychainStore::for_work_follow_ups(data_dir, slot).read(*secrets);
        if (!stored) return fail(text::kUnlockToRead);
        if (!*stored) return fail(text::kReconnect);
        auto texts = parse_stored_form(**stored);
        if (!texts) return fail(text::kReconnect);
        return RelayConnection::validate(texts->base_url, texts->token);
    });
}

Status write_connection(platform::SecretStore* secrets, const std::filesystem::path& data_dir,
                        const std::string& slot, const std::string& stored) {
    return guarded(text::kCouldNotSave, [&]() -> Status {
        if (!secrets) return fail(text::kUnlockToSave);
        if (!KeychainStore::for_work_follow_ups(data_dir, slot).write(*secrets, stored))
            return fail(text::kUnlockToSave);
        return {};
    });
}

Status forget_connection(platform::SecretStore* secrets, const std::filesystem::path& data_dir,
                         const std::string& slot) {
    return guarded(text::kCouldNotRemove, [&]() -> Status {
        if (!secrets) return fail(text::kAllowRemove);
        if (!KeychainStore::for_work_follow_ups(data_dir, slot).remove(*secrets)) return fail(text::kAllowRemove);
        return {};
    });
}

}  // namespace quorla::follow_ups

/*
 * Reads, writes and removes the stored relay connection, with failures turned into sentences for
 * the user. All three operations find the item through the same data folder and slot, so a
 * connection can be read or removed only with the pair it was written under. Reading unpacks the
 * stored text and validates it again.
 */
#include "follow_ups/stored_connection.h"

#include "core/guarded.h"
#include "credentials/keychain_store.h"
#include "follow_ups/relay_texts.h"

namespace quorla::follow_ups {

using credentials::KeychainStore;

// In each operation a throw in the secret store is logged and becomes the operation's own
// sentence: the store's texts never reach the user here.

Result<RelayConnection> read_connection(platform::SecretStore* secrets, const std::filesystem::path& data_dir,
                                        const std::string& slot) {
    return guarded_result("Reading the relay connection", text::kCouldNotRead, [&]() -> Result<RelayConnection> {
        if (!secrets) return fail(text::kUnlockToRead);
        auto stored = KeychainStore::for_work_follow_ups(data_dir, slot).read(*secrets);
        // Two layers: the outer result says whether the store could be read, the inner optional
        // whether it held an item. Only the second case asks the user to reconnect.
        if (!stored) return fail(text::kUnlockToRead);
        if (!*stored) return fail(text::kReconnect);
        auto texts = parse_stored_form(**stored);
        if (!texts) return fail(text::kReconnect);
        // Stored texts get the same checks as typed ones, so an item edited elsewhere cannot bring
        // in, say, an http address.
        return RelayConnection::validate(texts->base_url, texts->token);
    });
}

Status write_connection(platform::SecretStore* secrets, const std::filesystem::path& data_dir, const std::string& slot,
                        const std::string& stored) {
    return guarded_result("Saving the relay connection", text::kCouldNotSave, [&]() -> Status {
        if (!secrets) return fail(text::kUnlockToSave);
        // The text is written as given; the caller has to pass the output of stored_form, or a
        // later read asks to reconnect.
        if (!KeychainStore::for_work_follow_ups(data_dir, slot).write(*secrets, stored))
            return fail(text::kUnlockToSave);
        return {};
    });
}

Status forget_connection(platform::SecretStore* secrets, const std::filesystem::path& data_dir,
                         const std::string& slot) {
    return guarded_result("Removing the relay connection", text::kCouldNotRemove, [&]() -> Status {
        if (!secrets) return fail(text::kAllowRemove);
        if (!KeychainStore::for_work_follow_ups(data_dir, slot).remove(*secrets)) return fail(text::kAllowRemove);
        return {};
    });
}

}  // namespace quorla::follow_ups

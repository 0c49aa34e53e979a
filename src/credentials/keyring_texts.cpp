/*
 * Maps failures of the secret store to the sentences shown to the user, with the platform's code
 * included only for a refusal.
 */
#include "credentials/keyring_texts.h"

namespace quorla::credentials::text {

std::string access_failed(int code) {
    return fmt::format(
        "Keyring access failed (code {}). Unlock {} and allow Quorla access, then retry in Settings. Cloud summaries "
        "are unavailable until access succeeds.",
        code, platform_words::kLoginKeyring);
}

std::string store_failed(const platform::SecretStoreError& error) {
    switch (error.kind) {
        case platform::SecretFailure::NoService: return std::string(kNoService);
        case platform::SecretFailure::NotResponding: return std::string(kNotResponding);
        case platform::SecretFailure::NotCreated: return std::string(kNotCreated);
        // Leaves the switch for the sentence with the code, which also serves a kind that no case
        // names.
        case platform::SecretFailure::Refused: break;
    }
    return access_failed(error.code);
}

}  // namespace quorla::credentials::text

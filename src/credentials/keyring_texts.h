#pragma once
// The sentences of the key stores that name the place where this platform keeps secrets (the
// desktop keyring of the Secret Service). The word itself comes from the table of platform
// words, so another platform changes it there.

#include <string>
#include <string_view>

#include "core/platform_words.h"
#include "platform/secret_store.h"

namespace quorla::credentials::text {

using platform_words::kKeyring;
using platform_words::kKeyringAtStart;

// Any refusal to unlock or use the keyring, with the platform's code.
std::string access_failed(int code);
// The sentence for a failed call of the secret store: a refusal, no service, or no answer.
std::string store_failed(const platform::SecretStoreError& error);

inline constexpr std::string_view kNoService =
    joined_text<"No ", platform_words::kKeyringService, " answers. Start ", platform_words::kDesktopKeyring,
                ", then retry in Settings. Cloud summaries are unavailable until access succeeds.">;
inline constexpr std::string_view kNotResponding =
    joined_text<"The ", platform_words::kKeyringService, " does not respond. Restart ", platform_words::kDesktopKeyring,
                " or log in again, then retry in Settings. Cloud summaries are unavailable until access succeeds.">;
// A save into a keyring that does not exist yet, whose creation the user cancelled: there is
// nothing locked to unlock.
inline constexpr std::string_view kNotCreated =
    joined_text<"The key was not saved because ", kKeyring,
                " was not created. To keep the key, save it again and choose a password for the new keyring.">;

inline constexpr std::string_view kInvalidEntry =
    joined_text<"The entry in ", kKeyring, " is invalid. Replace the key in Settings.">;
inline constexpr std::string_view kCouldNotVerify = joined_text<kKeyringAtStart, " could not verify the saved key.">;
inline constexpr std::string_view kCouldNotVerifyRetained =
    joined_text<kKeyringAtStart,
                " could not verify the saved key. The previous database key has been retained for recovery.">;
inline constexpr std::string_view kDifferentKey =
    joined_text<kKeyringAtStart,
                " contains a different key. Save the key you want to keep in Settings, or remove the saved key, to "
                "finish migration.">;
inline constexpr std::string_view kCleanupFailedPrefix = joined_text<kKeyringAtStart, " migration cleanup failed: ">;
inline constexpr std::string_view kAwaitingMigration =
    joined_text<"An existing key is awaiting migration. Retry ", kKeyring,
                " migration below; it will not be used from SQLite.">;
inline constexpr std::string_view kFinishMigration =
    joined_text<"Finish ", kKeyring, " migration in Settings before generating a cloud summary.">;
inline constexpr std::string_view kOpenAiKeyMissing =
    joined_text<"OpenAI API key not configured. Save it to ", kKeyring, " in Settings.">;

// The fixed answers of the credential commands when their work fails outright.
inline constexpr std::string_view kCouldNotCheckStatus = joined_text<"Could not check ", kKeyring, " status">;
inline constexpr std::string_view kCouldNotSave = joined_text<"Could not save the key to ", kKeyring>;
inline constexpr std::string_view kCouldNotRemove = "Could not remove the saved key";
inline constexpr std::string_view kCouldNotRetryMigration = joined_text<"Could not retry ", kKeyring, " migration">;
inline constexpr std::string_view kCouldNotAccess = joined_text<"Could not access ", kKeyring>;
inline constexpr std::string_view kScopeChangedSave =
    joined_text<"The AI connection changed. Reload its status in ", kKeyring, " before saving a key.">;
inline constexpr std::string_view kScopeChangedRemove =
    joined_text<"The AI connection changed. Reload its status in ", kKeyring, " before removing a key.">;

}  // namespace quorla::credentials::text

#pragma once
// The sentences of the key stores that name the place where this platform keeps secrets (the
// desktop keyring of the Secret Service). They live here together so that the word can be
// changed in one place for another platform.

#include <string>
#include <string_view>

namespace quorla::credentials::text {

// Any failure to reach, unlock or use the keyring, with the platform's code.
std::string access_failed(int code);

inline constexpr std::string_view kInvalidEntry = "The keyring entry is invalid. Replace the key in Settings.";
inline constexpr std::string_view kCouldNotVerify = "Keyring could not verify the saved key.";
inline constexpr std::string_view kCouldNotVerifyRetained =
    "Keyring could not verify the saved key. The previous database key has been retained for recovery.";
inline constexpr std::string_view kDifferentKey =
    "Keyring contains a different key. Save the key you want to keep in Settings, or remove the saved key, to "
    "finish migration.";
inline constexpr std::string_view kCleanupFailedPrefix = "Keyring migration cleanup failed: ";
inline constexpr std::string_view kAwaitingMigration =
    "An existing key is awaiting migration. Retry keyring migration below; it will not be used from SQLite.";
inline constexpr std::string_view kFinishMigration =
    "Finish keyring migration in Settings before generating a cloud summary.";
inline constexpr std::string_view kOpenAiKeyMissing =
    "OpenAI API key not configured. Save it to the keyring in Settings.";

// The fixed answers of the credential commands when their work fails outright.
inline constexpr std::string_view kCouldNotCheckStatus = "Could not check keyring status";
inline constexpr std::string_view kCouldNotSave = "Could not save the key to the keyring";
inline constexpr std::string_view kCouldNotRemove = "Could not remove the saved key";
inline constexpr std::string_view kCouldNotRetryMigration = "Could not retry keyring migration";
inline constexpr std::string_view kCouldNotAccess = "Could not access keyring";
inline constexpr std::string_view kScopeChangedSave =
    "The AI connection changed. Reload its keyring status before saving a key.";
inline constexpr std::string_view kScopeChangedRemove =
    "The AI connection changed. Reload its keyring status before removing a key.";

}  // namespace quorla::credentials::text

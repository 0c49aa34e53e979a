#pragma once
// The address of one secret of this data folder in the system's secret store (service and
// account), and the three operations on that item with the sentences the user sees.
//
// Every account embeds a digest of the data folder's path, so two data folders on one machine
// never see each other's keys. The digest is computed anew on every call; nothing is cached.
// The operations block: call them from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/secret_store.h"

namespace quorla::credentials {

// "openai-" and the lower-case hex SHA-256 of the data folder's canonical path (the path as
// given when it cannot be made canonical). The prefix is part of every item's account.
std::string data_dir_account(const std::filesystem::path& data_dir);

struct KeychainStore {
    std::string service;
    std::string account;

    // The OpenAI key of the data folder.
    static KeychainStore for_data_dir(const std::filesystem::path& data_dir);
    // The key of a credential scope ("anthropic", "custom-<hex>").
    static KeychainStore for_ai_scope(const std::filesystem::path& data_dir, std::string_view scope);
    // The follow-up relay's connection stored under `slot` (a UUID).
    static KeychainStore for_work_follow_ups(const std::filesystem::path& data_dir, std::string_view slot);

    // The item's text, none when there is no item. Fails with the access text, or with the
    // invalid-entry text when the bytes are not UTF-8.
    Result<std::optional<std::string>> read(platform::SecretStore& secrets) const;
    // Creates the item or replaces its data.
    Status write(platform::SecretStore& secrets, std::string_view bytes) const;
    // Deletes the item; an absent item counts as deleted.
    Status remove(platform::SecretStore& secrets) const;

    bool operator==(const KeychainStore&) const = default;
};

}  // namespace quorla::credentials

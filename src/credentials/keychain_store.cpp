/*
 * Builds the service and account names of the secret items and wraps the store's calls, turning
 * its errors into sentences for the user. The account comes from data_dir_account in all three
 * factories, which differ in service and in where they add the scope or slot.
 */
#include "credentials/keychain_store.h"

#include <system_error>

#include "core/ids.h"
#include "core/utf8.h"
#include "credentials/keyring_texts.h"

namespace quorla::credentials {

std::string data_dir_account(const std::filesystem::path& data_dir) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(data_dir, error);
    // The canonical path lets a symlink and its target share one account; a folder that does not
    // exist is hashed as written.
    const std::filesystem::path& hashed = error ? data_dir : canonical;
    return "openai-" + sha256_hex(hashed.native());
}

KeychainStore KeychainStore::for_data_dir(const std::filesystem::path& data_dir) {
    return {"com.velmoquint.openai", data_dir_account(data_dir)};
}

KeychainStore KeychainStore::for_ai_scope(const std::filesystem::path& data_dir, std::string_view scope) {
    return {"com.velmoquint.ai", std::string(scope) + "-" + data_dir_account(data_dir)};
}

KeychainStore KeychainStore::for_work_follow_ups(const std::filesystem::path& data_dir, std::string_view slot) {
    // The slot follows the digest here, while for_ai_scope puts the scope before it. Changing
    // either order would leave stored items unreachable.
    return {"com.velmoquint.work-follow-ups", data_dir_account(data_dir) + "-" + std::string(slot)};
}

Result<std::optional<std::string>> KeychainStore::read(platform::SecretStore& secrets) const {
    auto bytes = secrets.read(service, account);
    if (!bytes) return fail(text::store_failed(bytes.error()));
    // An absent item passes through as a success without a value; only bytes that exist are
    // checked.
    if (*bytes && !utf8::validate(**bytes)) return fail(std::string(text::kInvalidEntry));
    return std::move(*bytes);
}

Status KeychainStore::write(platform::SecretStore& secrets, std::string_view bytes) const {
    if (auto written = secrets.write(service, account, bytes); !written)
        return fail(text::store_failed(written.error()));
    return {};
}

Status KeychainStore::remove(platform::SecretStore& secrets) const {
    if (auto removed = secrets.remove(service, account); !removed) return fail(text::store_failed(removed.error()));
    return {};
}

}  // namespace quorla::credentials

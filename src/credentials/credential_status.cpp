/*
 * Turns a key's status into JSON and checks keys at two strengths: normalized_key trims and vets a
 * key before it is stored, while sendable_key looks only for CR, LF and NUL.
 */
#include "credentials/credential_status.h"

#include "core/utf8.h"
#include "credentials/keyring_texts.h"
#include "data/text_checks.h"

namespace quorla::credentials {

Json to_json(const CredentialStatus& status) {
    Json json = Json::object();
    json["configured"] = status.configured;
    json["migration_pending"] = status.migration_pending;
    json["error"] = status.error;
    return json;
}

Result<std::string> normalized_key(std::string_view key) {
    constexpr std::string_view kInvalidKey = "Enter a nonempty API key without spaces or control characters.";
    constexpr std::size_t kMaxKeyBytes = 4096;
    const std::string_view trimmed = utf8::trim(key);
    // The limit counts bytes after trimming, so surrounding white space does not use it up.
    if (trimmed.empty() || trimmed.size() > kMaxKeyBytes) return fail(std::string(kInvalidKey));
    for (std::size_t at = 0; at < trimmed.size();) {
        auto point = utf8::decode(trimmed, at);
        if (!point || utf8::is_white_space(point->value) || data::text::is_control(point->value))
            return fail(std::string(kInvalidKey));
        at += point->length;
    }
    return std::string(trimmed);
}

Status sendable_key(std::string_view key) {
    // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
    // stop before it.
    if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return fail(std::string(text::kInvalidEntry));
    return {};
}

}  // namespace quorla::credentials

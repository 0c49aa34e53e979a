#pragma once
// What the key stores report: the status of one key, and a key read for a request together
// with the store's change counter at the moment of the read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace quorla::credentials {

struct CredentialStatus {
    bool configured = false;         // a non-empty key is stored
    bool migration_pending = false;  // the database still holds (or has not compacted away) the old key
    std::optional<std::string> error;

    bool operator==(const CredentialStatus&) const = default;
};

// {"configured":…,"migration_pending":…,"error":…}, error null when none.
Json to_json(const CredentialStatus& status);

struct VersionedKey {
    std::string key;
    std::uint64_t version = 0;
};

// The key as it is stored: white space trimmed from both ends, then 1 to 4,096 bytes with no
// white space or control character; otherwise the sentence asking for a valid key.
Result<std::string> normalized_key(std::string_view key);

// A stored key that can travel in a request header: without line breaks or NUL, which a key
// moved from an older database may hold. Otherwise the sentence asking the user to replace it.
Status sendable_key(std::string_view key);

}  // namespace quorla::credentials

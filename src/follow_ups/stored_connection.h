#pragma once
// The relay connection in the secret store: one item per credential slot of the data folder,
// holding the connection's stored form. These calls block on the secret store: run them on
// the blocking pool. A store that throws counts as a task that could not complete.

#include <filesystem>
#include <string>

#include "core/result.h"
#include "follow_ups/relay_connection.h"
#include "platform/secret_store.h"

namespace quorla::follow_ups {

// The validated connection of `slot`. Sentences: the unlock-to-read one for any store
// failure; the reconnect one for no item or contents that are not a stored form; the
// validation's own for a stored connection that is no longer valid.
Result<RelayConnection> read_connection(platform::SecretStore* secrets, const std::filesystem::path& data_dir,
                                        const std::string& slot);

// Writes a connection's stored form under `slot`, creating or replacing the item.
Status write_connection(platform::SecretStore* secrets, const std::filesystem::path& data_dir, const std::string& slot,
                        const std::string& stored);

// Removes the item of `slot`; an absent item counts as removed.
Status forget_connection(platform::SecretStore* secrets, const std::filesystem::path& data_dir,
                         const std::string& slot);

}  // namespace quorla::follow_ups

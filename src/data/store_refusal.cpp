#include "data/store_refusal.h"

#include <sqlite3.h>

#include <fmt/core.h>

namespace quorla::data {

Error store_error(int result_code, std::string message) {
    // Only the store's identity check refuses commits (repository.cpp).
    // Its kind is a lock's: it passes once the user chose a file, and callers retry it as they
    // retry a lock.
    if (result_code == SQLITE_CONSTRAINT_COMMITHOOK) return Error(std::string(kStoreReplaced), ErrorKind::StoreBusy);
    switch (result_code & 0xff) {
        case SQLITE_BUSY: return Error(std::string(kStoreBusy), ErrorKind::StoreBusy);
        case SQLITE_FULL: return Error(std::string(kStoreFull), ErrorKind::StoreFull);
        default: return message;
    }
}

std::string store_gone(const std::filesystem::path& path) {
    return fmt::format(
        "There is no meeting database at {} to open. Quorla keeps the meetings it has open until they are put back "
        "there.",
        path.string());
}

bool is_store_refusal(const Error& error) {
    return error.kind() == ErrorKind::StoreBusy || error.kind() == ErrorKind::StoreFull;
}

}  // namespace quorla::data

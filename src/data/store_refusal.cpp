#include "data/store_refusal.h"

#include <sqlite3.h>

namespace quorla::data {

Error store_error(int result_code, std::string message) {
    switch (result_code & 0xff) {
        case SQLITE_BUSY: return Error(std::string(kStoreBusy), ErrorKind::StoreBusy);
        case SQLITE_FULL: return Error(std::string(kStoreFull), ErrorKind::StoreFull);
        default: return message;
    }
}

bool is_store_refusal(const Error& error) {
    return error.kind() == ErrorKind::StoreBusy || error.kind() == ErrorKind::StoreFull;
}

}  // namespace quorla::data

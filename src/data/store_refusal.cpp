#include "data/store_refusal.h"

#include <sqlite3.h>

namespace quorla::data {

std::string store_error_text(int result_code, std::string message) {
    switch (result_code & 0xff) {
        case SQLITE_BUSY: return std::string(kStoreBusy);
        case SQLITE_FULL: return std::string(kStoreFull);
        default: return message;
    }
}

bool is_store_refusal(std::string_view error) {
    return error.find(kStoreBusy) != std::string_view::npos || error.find(kStoreFull) != std::string_view::npos;
}

}  // namespace quorla::data

#include "credentials/keyring_texts.h"

namespace quorla::credentials::text {

std::string access_failed(int code) {
    return "Keyring access failed (code " + std::to_string(code) +
           "). Unlock your login keyring and allow Quorla access, then retry in Settings. Cloud summaries are "
           "unavailable until access succeeds.";
}

}  // namespace quorla::credentials::text

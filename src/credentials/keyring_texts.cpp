#include "credentials/keyring_texts.h"

namespace quorla::credentials::text {

std::string access_failed(int code) {
    return fmt::format(
        "Keyring access failed (code {}). Unlock {} and allow Quorla access, then retry in Settings. Cloud summaries "
        "are unavailable until access succeeds.",
        code, platform_words::kLoginKeyring);
}

}  // namespace quorla::credentials::text

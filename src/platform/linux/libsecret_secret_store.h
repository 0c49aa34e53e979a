#pragma once
// Secrets in the Secret Service through libsecret: items of the default collection (the login
// keyring), addressed by the attributes `service` and `account`.

#include <memory>

#include "platform/secret_store.h"

namespace quorla::platform {

std::unique_ptr<SecretStore> make_libsecret_secret_store();

}  // namespace quorla::platform

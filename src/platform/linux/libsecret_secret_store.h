#pragma once
// Secrets in the Secret Service through libsecret: items addressed by the attributes `service`
// and `account` alone (whatever program stored them), created in the default collection (the
// login keyring). A save leaves exactly one item at its address. When the service's daemon
// restarts under a running program, the next call reconnects instead of failing until the
// program restarts.

#include <memory>

#include "platform/secret_store.h"

namespace quorla::platform {

std::unique_ptr<SecretStore> make_libsecret_secret_store();

}  // namespace quorla::platform

#pragma once
// Secrets in the Secret Service through libsecret: items addressed by the attributes `service`
// and `account` alone (whatever program stored them), created in the default collection (the
// login keyring). A save leaves exactly one item at its address. When the service's daemon
// restarts under a running program, the next call reconnects instead of failing until the
// program restarts. Another program deleting or saving the same item meanwhile makes an
// operation look again, never a failure of its own. A service that does not answer a call
// within `call_timeout` is not asked again within that operation.

#include <chrono>
#include <memory>

#include "platform/secret_store.h"

namespace quorla::platform {

std::unique_ptr<SecretStore> make_libsecret_secret_store(
    std::chrono::milliseconds call_timeout = std::chrono::seconds(25));

}  // namespace quorla::platform

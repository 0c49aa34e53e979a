#pragma once
// The key stores of the data folder in the application state, and the start-up move of the
// older database key into the keyring.

#include <memory>

#include "core/result.h"
#include "platform/secret_store.h"

namespace quorla::app {

class App;
struct AppState;

// Fills state.secret_store, state.credentials and state.provider_credentials around `secrets`.
void build_credential_stores(AppState& state, std::shared_ptr<platform::SecretStore> secrets);

// Runs the OpenAI key store's migration with the state's meeting store. Blocks: the setup hook
// runs it on the blocking pool. Nothing to do when the build has no key stores.
Status migrate_credentials(App& app);

}  // namespace quorla::app

/*
 * Builds both key stores around one shared secret store. state.data_dir must be filled in
 * beforehand, since both constructors are given a value taken from it, and state.repository must
 * be set by the time the migration runs.
 */
#include "app/credential_stores.h"

#include "app/app.h"
#include "app/app_state.h"
#include "credentials/credentials.h"
#include "credentials/provider_credentials.h"

namespace quorla::app {

void build_credential_stores(AppState& state, std::shared_ptr<platform::SecretStore> secrets) {
    state.secret_store = secrets;
    state.credentials =
        std::make_shared<credentials::Credentials>(secrets, credentials::KeychainStore::for_data_dir(state.data_dir));
    state.provider_credentials = std::make_shared<credentials::ProviderCredentials>(secrets, state.data_dir);
}

Status migrate_credentials(App& app) {
    AppState& state = app.state();
    if (!state.credentials) return {};
    return state.credentials->migrate(*state.repository);
}

}  // namespace quorla::app

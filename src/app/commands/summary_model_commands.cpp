// The provider's model list for summaries. The whole body runs on the blocking pool: the key
// read blocks on the keyring and a refresh on the network.
#include <chrono>
#include <exception>

#include "ai/ai_route.h"
#include "ai/catalog.h"
#include "app/app_state.h"
#include "app/commands/register_commands.h"
#include "core/guarded.h"
#include "core/log.h"
#include "credentials/keyring_texts.h"
#include "credentials/route_key.h"
#include "data/repository.h"

namespace quorla::app {

namespace {

Result<Json> list_summary_models(CommandContext& context) {
    AppState& state = *context.state;
    TRY_ASSIGN(auto settings, state.repository->get_settings());
    TRY_ASSIGN(ai::AiRoute route, ai::AiRoute::for_connection(settings, state.api_base_urls));

    const std::string could_not_access(credentials::text::kCouldNotAccess);
    if (!state.credentials || !state.provider_credentials) return fail(could_not_access);
    Result<credentials::VersionedKey> key = fail(could_not_access);
    if (const auto thrown = guarded([&] {
            key = credentials::read_route_key({*state.credentials, *state.provider_credentials}, *state.repository,
                                              route);
        })) {
        log_thrown("Reading the summary key", *thrown);
        return fail(could_not_access);
    }

    ai::ModelCatalog catalog;
    if (!key) {
        // No usable key: what is stored, whatever its age, with the reason.
        catalog = ai::catalog::cached(state.data_dir, route);
        catalog.stale = true;
        catalog.error = key.error();
    } else {
        catalog = ai::catalog::load(state.data_dir, route, key->key, context.args.boolean("force"),
                                    std::chrono::system_clock::now());
    }
    Json json;
    ai::to_json(json, catalog);
    return json;
}

}  // namespace

void register_summary_model_commands(CommandRegistry& registry) {
    registry.add({"list_summary_models", RunOn::Blocking, Needs::AppState, {{"force", ArgType::Boolean}}},
                 list_summary_models);
}

}  // namespace quorla::app

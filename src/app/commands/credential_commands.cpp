// AI API keys in the keyring and the migration of the older key. Every body is blocking work
// on the blocking pool; when it fails outright (throws), the command answers a fixed sentence
// of its own instead of the internal error.

#include "ai/ai_route.h"
#include "ai/catalog.h"
#include "app/app_state.h"
#include "app/commands/register_commands.h"
#include "core/guarded.h"
#include "core/log.h"
#include "credentials/credentials.h"
#include "credentials/keyring_texts.h"
#include "credentials/provider_credentials.h"
#include "data/repository.h"

namespace quorla::app {

namespace {

namespace text = credentials::text;

// The body, or `fixed` when the build has no key stores or the body throws (logged with the
// command's name only: its arguments may hold a key).
CommandBody with_key_stores(std::string_view name, std::string_view fixed, CommandBody body) {
    return [name, fixed, body = std::move(body)](CommandContext& context) -> Result<Json> {
        if (!context.state->credentials || !context.state->provider_credentials) return fail(std::string(fixed));
        return guarded_result(name, fixed, [&] { return body(context); });
    };
}

// The configured route and its scope. Failures: the database's text, unprefixed, or the
// route's own sentence.
struct ResolvedRoute {
    ai::AiRoute route;
    std::string scope;
    bool openai() const { return route.provider == ai::Provider::OpenAi; }
};

Result<ResolvedRoute> resolve_route(AppState& state) {
    TRY_ASSIGN(auto settings, state.repository->get_settings());
    TRY_ASSIGN(ai::AiRoute route, ai::AiRoute::for_connection(settings, state.api_base_urls));
    std::string scope = route.credential_scope();
    return ResolvedRoute{std::move(route), std::move(scope)};
}

Result<Json> get_ai_credential_status(CommandContext& context) {
    AppState& state = *context.state;
    TRY_ASSIGN(auto resolved, resolve_route(state));
    credentials::CredentialStatus status = resolved.openai() ? state.credentials->status(*state.repository)
                                                             : state.provider_credentials->status(resolved.route);
    Json json = credentials::to_json(status);
    json["scope"] = resolved.scope;
    return json;
}

Result<Json> save_ai_api_key(CommandContext& context) {
    AppState& state = *context.state;
    TRY_ASSIGN(auto resolved, resolve_route(state));
    if (resolved.scope != context.args.text("expectedScope")) return fail(std::string(text::kScopeChangedSave));
    const std::string& key = context.args.text("apiKey");
    TRY(resolved.openai() ? state.credentials->save(*state.repository, key)
                          : state.provider_credentials->save(resolved.route, key));
    ai::catalog::invalidate(state.data_dir, resolved.route);
    return nullptr;
}

Result<Json> remove_ai_api_key(CommandContext& context) {
    AppState& state = *context.state;
    TRY_ASSIGN(auto resolved, resolve_route(state));
    if (resolved.scope != context.args.text("expectedScope")) return fail(std::string(text::kScopeChangedRemove));
    TRY(resolved.openai() ? state.credentials->remove(*state.repository)
                          : state.provider_credentials->remove(resolved.route));
    ai::catalog::invalidate(state.data_dir, resolved.route);
    return nullptr;
}

Result<Json> retry_credential_migration(CommandContext& context) {
    TRY(context.state->credentials->migrate(*context.state->repository));
    return nullptr;
}

Result<Json> get_credential_status(CommandContext& context) {
    return credentials::to_json(context.state->credentials->status(*context.state->repository));
}

// The OpenAI key whatever route is configured; no scope check, no catalogue change.
Result<Json> save_api_key(CommandContext& context) {
    TRY(context.state->credentials->save(*context.state->repository, context.args.text("apiKey")));
    return nullptr;
}

Result<Json> remove_api_key(CommandContext& context) {
    TRY(context.state->credentials->remove(*context.state->repository));
    return nullptr;
}

}  // namespace

void register_credential_commands(CommandRegistry& registry) {
    registry.add({"get_ai_credential_status", RunOn::Blocking, Needs::AppState, {}},
                 with_key_stores("get_ai_credential_status", text::kCouldNotCheckStatus, get_ai_credential_status));
    registry.add({"save_ai_api_key",
                  RunOn::Blocking,
                  Needs::AppState,
                  {{"apiKey", ArgType::Text}, {"expectedScope", ArgType::Text}}},
                 with_key_stores("save_ai_api_key", text::kCouldNotSave, save_ai_api_key));
    registry.add({"remove_ai_api_key", RunOn::Blocking, Needs::AppState, {{"expectedScope", ArgType::Text}}},
                 with_key_stores("remove_ai_api_key", text::kCouldNotRemove, remove_ai_api_key));
    registry.add({"get_credential_status", RunOn::Blocking, Needs::AppState, {}},
                 with_key_stores("get_credential_status", text::kCouldNotCheckStatus, get_credential_status));
    registry.add({"save_api_key", RunOn::Blocking, Needs::AppState, {{"apiKey", ArgType::Text}}},
                 with_key_stores("save_api_key", text::kCouldNotSave, save_api_key));
    registry.add({"remove_api_key", RunOn::Blocking, Needs::AppState, {}},
                 with_key_stores("remove_api_key", text::kCouldNotRemove, remove_api_key));
    registry.add(
        {"retry_credential_migration", RunOn::Blocking, Needs::AppState, {}},
        with_key_stores("retry_credential_migration", text::kCouldNotRetryMigration, retry_credential_migration));
}

}  // namespace quorla::app

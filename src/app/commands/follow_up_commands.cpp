// The follow-up relay connection: saving it (verified against the relay first), switching it on
// and off, forgetting it, and reporting it. Saving and forgetting hold the follow-up lock for
// their whole run, so they never interleave with a delivery or with each other.
#include <exception>

#include "app/app_state.h"
#include "app/commands/register_commands.h"
#include "core/guarded.h"
#include "core/ids.h"
#include "core/log.h"
#include "data/repository.h"
#include "follow_ups/relay_texts.h"
#include "follow_ups/status_check.h"
#include "follow_ups/stored_connection.h"
#include "follow_ups/work_settings.h"

namespace quorla::app {

namespace {

namespace text = follow_ups::text;
using follow_ups::RelayConnection;

// The connection of the two arguments, checked and verified with the relay; nothing written.
Result<RelayConnection> verified_connection(const AppState& state, const std::string& url, const std::string& token) {
    TRY_ASSIGN(RelayConnection connection, RelayConnection::validate(url, token));
    TRY(follow_ups::verify_subscription(connection, state.follow_up_options.client));
    return connection;
}

// The stored form is JSON written by the library, which throws on a text it cannot write.
Result<std::string> prepare(const RelayConnection& connection) {
    return guarded_result("Preparing the relay connection", text::kCouldNotPrepare,
                          [&]() -> Result<std::string> { return follow_ups::stored_form(connection); });
}

Result<Json> save_chatgpt_work_follow_ups(CommandContext& context) {
    AppState& state = *context.state;
    data::Repository& store = *state.repository;
    std::lock_guard lock(state.follow_up_lock);
    TRY_ASSIGN(data::WorkFollowUpConfig config, store.work_follow_up_config());

    const bool enabled = context.args.boolean("enabled");
    const auto relay_url = context.args.optional_text("relayUrl");
    const auto publish_token = context.args.optional_text("publishToken");
    if (relay_url.has_value() != publish_token.has_value()) return fail(text::kEnterBoth);

    std::optional<std::string> new_slot;
    if (relay_url) {
        // A new connection, verified and stored whether or not it is switched on.
        TRY_ASSIGN(RelayConnection connection, verified_connection(state, *relay_url, *publish_token));
        std::string slot = new_uuid_v4();
        TRY_ASSIGN(std::string stored, prepare(connection));
        TRY(follow_ups::write_connection(state.secret_store.get(), state.data_dir, slot, stored));
        new_slot = std::move(slot);
    } else if (enabled) {
        if (config.enabled) return follow_ups::get_follow_up_settings(store);
        if (!config.credential_slot) return fail(text::kConnectFirst);
        // Switching back on: the stored connection must still be there and still subscribed.
        TRY_ASSIGN(RelayConnection stored,
                   follow_ups::read_connection(state.secret_store.get(), state.data_dir, *config.credential_slot));
        TRY(follow_ups::verify_subscription(stored, state.follow_up_options.client));
    }

    const std::optional<std::string>& slot = new_slot ? new_slot : config.credential_slot;
    if (auto written = store.set_work_follow_up_config(enabled, slot); !written) {
        // The previous configuration stays in force, so the new item must not outlive it.
        if (new_slot) (void)follow_ups::forget_connection(state.secret_store.get(), state.data_dir, *new_slot);
        return fail(std::move(written).error());
    }
    if (new_slot && config.credential_slot) {
        auto removed = follow_ups::forget_connection(state.secret_store.get(), state.data_dir, *config.credential_slot);
        if (!removed) log::warn(text::kReplacedItemLeft);
    }
    return follow_ups::get_follow_up_settings(store);
}

Result<Json> forget_chatgpt_work_follow_ups(CommandContext& context) {
    AppState& state = *context.state;
    data::Repository& store = *state.repository;
    std::lock_guard lock(state.follow_up_lock);
    TRY_ASSIGN(data::WorkFollowUpConfig config, store.work_follow_up_config());
    // Off first: queued events go and nothing more is sent, even if the removal fails below.
    TRY(store.set_work_follow_up_config(false, config.credential_slot));
    if (config.credential_slot) {
        // On failure the slot stays recorded, so a later forget tries the removal again.
        TRY(follow_ups::forget_connection(state.secret_store.get(), state.data_dir, *config.credential_slot));
        TRY(store.set_work_follow_up_config(false, std::nullopt));
    }
    return follow_ups::get_follow_up_settings(store);
}

Result<Json> get_follow_up_settings(CommandContext& context) {
    return follow_ups::get_follow_up_settings(*context.state->repository);
}

}  // namespace

void register_follow_up_commands(CommandRegistry& registry) {
    registry.add({"get_follow_up_settings", RunOn::MainThread, Needs::AppState, {}}, get_follow_up_settings);
    registry.add({"save_chatgpt_work_follow_ups",
                  RunOn::Blocking,
                  Needs::AppState,
                  {{"enabled", ArgType::Boolean},
                   {"relayUrl", ArgType::Text, Presence::Optional},
                   {"publishToken", ArgType::Text, Presence::Optional}}},
                 save_chatgpt_work_follow_ups);
    registry.add({"forget_chatgpt_work_follow_ups", RunOn::Blocking, Needs::AppState, {}},
                 forget_chatgpt_work_follow_ups);
}

}  // namespace quorla::app

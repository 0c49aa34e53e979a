/*
 * Builds a cloud::RunContext from the managed AppState and returns the cloud run's outcome
 * unchanged. A build lacking either key store is answered before the context exists, since the
 * context dereferences both.
 */
#include "app/cloud_summary.h"

#include "app/app.h"
#include "app/app_state.h"
#include "credentials/keyring_texts.h"

namespace quorla::app {

cloud::RunOutcome generate_cloud_summary(App& app, AppState& state, std::string_view session_id,
                                         std::optional<std::string_view> review_token) {
    if (!state.credentials || !state.provider_credentials) {
        // The cloud run is not entered on this path, so the failure event is enqueued here.
        state.diagnostics->enqueue(DiagnosticsEvent::SummaryFailed);
        return fail(std::string(credentials::text::kCouldNotAccess));
    }
    cloud::RunContext context{
        .repository = *state.repository,
        .keys = {*state.credentials, *state.provider_credentials},
        .runs = state.summary_runs,
        .busy =
            [&state](std::string_view id) {
                // The lock lasts for this one lookup, not for the whole run.
                auto recording = state.recording->lock();
                return recording->busy_sessions.contains(std::string(id));
            },
        .events = app,
        .diagnostics = *state.diagnostics,
        .bases = state.api_base_urls,
        .limits = state.provider_limits,
    };
    return cloud::generate_cloud_summary(context, session_id, review_token);
}

}  // namespace quorla::app

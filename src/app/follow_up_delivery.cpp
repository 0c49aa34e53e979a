/*
 * Connects the delivery loop to the application. Each pass runs through spawn_blocking and uses
 * the repository, secret store and lock of the state. The callbacks hold a plain pointer to the
 * App, which must outlive the loop.
 */
#include "app/follow_up_delivery.h"

#include "follow_ups/delivery.h"
#include "follow_ups/delivery_loop.h"

namespace quorla::follow_ups {

Status deliver_pending(app::App& app, const HttpClient& relay) {
    app::AppState& state = app.state();
    return deliver_pending(
        DeliveryContext{*state.repository, state.data_dir, state.secret_store.get(), state.follow_up_lock}, relay);
}

void start(app::App& app) {
    app::App* handle = &app;
    start_loop(
        app.runtime().executor(),
        [handle](std::function<void()> pass) {
            handle->runtime().spawn_blocking("Work follow-up delivery", std::move(pass));
        },
        [handle](const HttpClient& relay) { return deliver_pending(*handle, relay); }, app.state().follow_up_options);
}

}  // namespace quorla::follow_ups

#pragma once
// The follow-up delivery loop of the application: passes over the application's store, data
// folder, secret store and follow-up lock, on its runtime.

#include "app/app.h"
#include "core/http_client.h"
#include "core/result.h"

namespace quorla::follow_ups {

// One pass (see follow_ups/delivery.h) with the managed state.
Status deliver_pending(app::App& app, const HttpClient& relay);

// Starts the loop with the state's follow-up options; returns at once. The setup hook's
// start_follow_ups step.
void start(app::App& app);

}  // namespace quorla::follow_ups

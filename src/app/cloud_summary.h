#pragma once
// The cloud summary run over the managed AppState: its stores, key stores, run registry and
// the recording state's busy meetings, with the App as the event sink.
//
// Threading: the run blocks its caller; call from the blocking pool or the recording thread.
// The App and its AppState must outlive the call.

#include <optional>
#include <string_view>

#include "cloud/run.h"

namespace quorla::app {

class App;
struct AppState;

// The run and its diagnostics report. Fails with "Could not access <keyring>" when the build
// has no key stores.
cloud::RunOutcome generate_cloud_summary(App& app, AppState& state, std::string_view session_id,
                                         std::optional<std::string_view> review_token);

}  // namespace quorla::app

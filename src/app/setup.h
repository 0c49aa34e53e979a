#pragma once
// The setup hook: builds AppState and starts every background task, in a fixed order, once the
// shell's event loop is ready. Runs on the main thread.

#include <filesystem>

#include "app/startup_hooks.h"
#include "core/result.h"

namespace quorla::app {

class App;

// Returns the error that ends start-up: the data folder cannot be resolved, created or made
// private, the meeting database cannot be opened, or the tray cannot be created. Every other
// failure is logged and start-up goes on.
Status setup_app(App& app, const StartupHooks& hooks);

// The data folder the hooks name (VELMO_QUINT_DATA_DIR in its place when set), created and made
// private: what setup starts from, and where the page's storage goes before setup runs.
Result<std::filesystem::path> prepare_app_data_dir(const StartupHooks& hooks);

}  // namespace quorla::app

#pragma once
// The desktop application: logging, the command table, the application context, the shell and
// its event loop.

#include <functional>
#include <memory>
#include <span>

#include "app/commands/register_commands.h"
#include "app/startup_hooks.h"
#include "core/result.h"
#include "platform/app_context.h"
#include "platform/shell.h"

namespace quorla::app {

using ShellFactory = std::function<Result<std::unique_ptr<platform::Shell>>(const platform::AppContext& context,
                                                                            platform::ShellHandlers handlers)>;

struct DesktopOptions {
    // The embedded interface files (the build's generated table).
    std::span<const platform::EmbeddedAsset> assets;
    ShellFactory build_shell;
    StartupHooks hooks = default_startup_hooks();
    // Called once the shell exists, to route the system's termination signals to
    // Shell::quit_from_outside. May be unset.
    std::function<void(platform::Shell&)> watch_quit_signals;
    // The command table's settings; the application keeps the defaults.
    CommandTableOptions commands;
};

// Runs the desktop application. When its event loop ends the process ends with the loop's
// status, at once: pipelines still running are cut off (the next start recovers their
// meetings) and no destructor runs under a thread that is still working. Returns only when
// start-up fails: 101 when the application context cannot be created, 1 when the shell cannot
// be built, each with a line on standard error.
int run(DesktopOptions options);

}  // namespace quorla::app

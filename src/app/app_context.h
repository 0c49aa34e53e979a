#pragma once
// The application context the shell is built from: the window `main`, the content security
// policy and the embedded interface files.

#include <span>

#include "core/result.h"
#include "platform/app_context.h"

namespace quorla::app {

// The shell's own (plugin) commands the interface may call (every shell enforces this through
// platform/shell_plugins.h and platform/shell_grant.h): window show, unminimize, set_focus and
// set_theme; the open and save dialogs; the app version; the URL opener for http: and https:
// links; and text-file writing only to a path the user picked in a save dialog
// during this run. No file reading, no writing anywhere else (the
// data folder included), no new window, and no navigation away from the embedded pages.
//
// Indexes `assets` (the build's generated table) into the context. Fails when the table has
// no "/index.html" or names a file twice.
Result<platform::AppContext> build_app_context(std::span<const platform::EmbeddedAsset> assets);

}  // namespace quorla::app

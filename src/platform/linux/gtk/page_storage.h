#pragma once
// The page's web context. What the page keeps (local storage with unsaved drafts, the theme,
// the guide's progress) and the engine's caches go to the folder the application names, private
// to the user; never to the engine's shared per-user folders.

#include <filesystem>
#include <functional>

#include <webkit2/webkit2.h>

#include "platform/linux/gtk/gobject_ptr.h"

namespace quorla::platform::gtk {

// `storage_dir` unset: the engine's own place; it names no folder: kept in memory only.
GRef<WebKitWebContext> new_page_context(const std::function<std::filesystem::path()>& storage_dir);

}  // namespace quorla::platform::gtk

#pragma once
// The data folder: where it is, creating it private to the user, and its sub-folders.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace quorla::app {

// The data folder: VELMO_QUINT_DATA_DIR verbatim when it is set (not trimmed, not made
// absolute), else `platform_dir`.
std::filesystem::path choose_data_dir(const std::filesystem::path& platform_dir);

// Creates the folder with its missing parents and sets its mode to 0700, at every start (a
// folder whose mode was widened is narrowed again). Error: the operating system's text.
Status prepare_data_dir(const std::filesystem::path& data_dir);

// Where the page's local storage and the web engine's caches are kept: "webview" in the data
// folder.
std::filesystem::path page_storage_dir(const std::filesystem::path& data_dir);

// Where the tray icon's image file is written for the status area: "tray" in the data folder.
std::filesystem::path tray_icon_dir(const std::filesystem::path& data_dir);

// Creates recordings, models and logs inside the folder, in that order. A folder that cannot
// be created is logged at ERROR and the next one is tried.
void create_data_subfolders(const std::filesystem::path& data_dir);

// The path in its quoted debug form, for the log: "\"/a/b\"" with quotes, backslashes and
// control characters escaped.
std::string debug_quoted(const std::filesystem::path& path);

}  // namespace quorla::app

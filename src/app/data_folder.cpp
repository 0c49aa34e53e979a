/*
 * Picks the data folder's path, prepares the folder and fills it. The order is choose_data_dir,
 * then prepare_data_dir, then create_data_subfolders, so that the sub-folders are made inside a
 * folder already narrowed to the user. The page storage and tray paths are only computed here, not
 * created.
 */
#include "app/data_folder.h"

#include "core/debug_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/core.h>

#include "core/log.h"

namespace quorla::app {

std::filesystem::path choose_data_dir(const std::filesystem::path& platform_dir) {
    if (const char* overridden = std::getenv("VELMO_QUINT_DATA_DIR")) return std::filesystem::path(overridden);
    return platform_dir;
}

Status prepare_data_dir(const std::filesystem::path& data_dir) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) return fail(error.message());
    // Set after creation because create_directories leaves the mode of an existing folder alone
    // and gives a new one the process's default mode.
    if (::chmod(data_dir.c_str(), 0700) != 0) return fail(std::strerror(errno));
    return {};
}

std::filesystem::path page_storage_dir(const std::filesystem::path& data_dir) { return data_dir / "webview"; }

std::filesystem::path tray_icon_dir(const std::filesystem::path& data_dir) { return data_dir / "tray"; }

void create_data_subfolders(const std::filesystem::path& data_dir) {
    for (const char* name : {"recordings", "models", "logs"}) {
        std::error_code error;
        std::filesystem::create_directories(data_dir / name, error);
        if (error) log::error(fmt::format("Failed to create {} directory: {}", name, error.message()));
    }
}

std::string debug_quoted(const std::filesystem::path& path) { return quorla::debug_quoted(path.native()); }

}  // namespace quorla::app

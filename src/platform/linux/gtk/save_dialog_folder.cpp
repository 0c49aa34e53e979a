/*
 * Picks a save dialog's starting folder from candidates tried in order; the caller supplies the
 * remembered, documents and home folders, so nothing is stored here.
 */
#include "platform/linux/gtk/save_dialog_folder.h"

#include <glib.h>

#include <system_error>

namespace quorla::platform::gtk {

namespace {

bool is_folder(const std::optional<std::filesystem::path>& path) {
    std::error_code error;
    // With the error code, a path that cannot be examined counts as no folder instead of throwing.
    return path && !path->empty() && std::filesystem::is_directory(*path, error);
}

}  // namespace

std::filesystem::path save_dialog_folder(const std::string& default_path,
                                         const std::optional<std::filesystem::path>& last_folder,
                                         const std::optional<std::filesystem::path>& documents,
                                         const std::filesystem::path& home) {
    const std::filesystem::path start(default_path);
    // "/tmp/a.txt" gives "/tmp", even if that folder is missing; "a.txt" and "sub/a.txt" are
    // relative and fall through.
    if (start.is_absolute() && start.has_parent_path()) return start.parent_path();
    if (is_folder(last_folder)) return *last_folder;
    if (is_folder(documents)) return *documents;
    return home;
}

std::optional<std::filesystem::path> documents_folder() {
    const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (!folder || !*folder) return std::nullopt;
    return std::filesystem::path(folder);
}

}  // namespace quorla::platform::gtk

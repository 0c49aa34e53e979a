#pragma once
// Where a save dialog starts. Given a path, in its folder; given a bare name (an export's
// proposed file name), in the folder of the last file saved through a dialog while it is
// there, else the user's documents folder (XDG DOCUMENTS) while it is there, else home: never
// in the folder the program happened to be started from.

#include <filesystem>
#include <optional>
#include <string>

namespace quorla::platform::gtk {

std::filesystem::path save_dialog_folder(const std::string& default_path,
                                         const std::optional<std::filesystem::path>& last_folder,
                                         const std::optional<std::filesystem::path>& documents,
                                         const std::filesystem::path& home);

// The user's documents folder as the desktop names it (XDG DOCUMENTS), when it names one.
std::optional<std::filesystem::path> documents_folder();

}  // namespace quorla::platform::gtk

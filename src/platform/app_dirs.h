#pragma once
// The platform's per-user folders of the application.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace quorla::platform {

// The application-data folder: the user's data folder joined with `bundle_identifier`. On Linux
// the user's data folder is $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
// Fails when no home folder can be found.
Result<std::filesystem::path> application_data_dir(std::string_view bundle_identifier);

// The user's home folder: $HOME when set, else the user database's entry. Fails when neither
// gives one.
Result<std::filesystem::path> home_folder();

}  // namespace quorla::platform

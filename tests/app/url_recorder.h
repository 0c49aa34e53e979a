#pragma once
// A stand-in for the desktop's URL handler: the default application of web, mail and telephone
// addresses is a script that appends each address it is given, one a line, to a record file.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorla::app {

// Installs the handler into the XDG data and configuration folders of `environment` (as
// private_environment makes them); it records into `record`.
void install_recording_handler(const std::map<std::string, std::string>& environment,
                               const std::filesystem::path& record);

// The recorded addresses, sorted: the handler's runs may finish in any order.
std::vector<std::string> recorded(const std::filesystem::path& record);

}  // namespace quorla::app

#pragma once
// The path of the running program, as the system knows it (/proc/self/exe).

#include <filesystem>

#include "core/result.h"

namespace quorla::platform {

// The program's absolute path, or the system's text when it cannot be read.
Result<std::filesystem::path> running_executable();

}  // namespace quorla::platform

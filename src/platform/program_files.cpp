#include "platform/program_files.h"

#include "platform/running_executable.h"

namespace quorla::platform {

std::filesystem::path program_command(const std::filesystem::path& executable) {
    if (executable.filename() != kDesktopExecutable) return executable;
    return executable.parent_path() / kCommandExecutable;
}

Result<std::filesystem::path> running_command() {
    TRY_ASSIGN(auto executable, running_executable());
    return program_command(executable);
}

Result<std::filesystem::path> desktop_executable() {
    TRY_ASSIGN(auto executable, running_executable());
    return executable.parent_path() / kDesktopExecutable;
}

}  // namespace quorla::platform

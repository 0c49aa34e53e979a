#include "platform/program_files.h"

#include <string>
#include <string_view>

#include "platform/running_executable.h"

namespace quorla::platform {

std::filesystem::path program_command(const std::filesystem::path& executable) {
    // An executable replaced while it runs (a rebuild, an upgrade) reads as "<path> (deleted)":
    // the command to set up is the file now at that path.
    constexpr std::string_view kDeleted = " (deleted)";
    std::filesystem::path live = executable;
    if (const std::string& text = executable.native(); text.ends_with(kDeleted))
        live = text.substr(0, text.size() - kDeleted.size());
    if (live.filename() != kDesktopExecutable) return live;
    return live.parent_path() / kCommandExecutable;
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

#pragma once
// The program's two executables, side by side in one folder: `quorla`, the command that starts
// it (the assistant bridge itself with --mcp, else it becomes the desktop application) and
// `quorla-desktop`, the desktop application, which links the whole desktop stack.

#include <filesystem>

#include "core/result.h"

namespace quorla::platform {

inline constexpr const char* kCommandExecutable = "quorla";
inline constexpr const char* kDesktopExecutable = "quorla-desktop";

// The command that starts the program, given the running executable: the desktop executable's
// `quorla` beside it; any other executable is its own command. The kernel's " (deleted)" mark of
// an executable replaced while it runs is left out.
std::filesystem::path program_command(const std::filesystem::path& executable);

// The command that starts the running program (what assistants are set up to run).
Result<std::filesystem::path> running_command();

// The desktop executable beside the running one.
Result<std::filesystem::path> desktop_executable();

}  // namespace quorla::platform

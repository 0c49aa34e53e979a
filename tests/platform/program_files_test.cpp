// The command that assistants are set up to start: the desktop executable names `quorla` beside
// it, the bridge's own executable and any other program name themselves.

#include <gtest/gtest.h>

#include "platform/program_files.h"

namespace quorla::platform {
namespace {

TEST(ProgramFiles, TheDesktopExecutableNamesTheCommandBesideIt) {
    struct Case {
        const char* executable;
        const char* command;
    };
    constexpr Case kCases[] = {
        {"/opt/Quorla/bin/quorla-desktop", "/opt/Quorla/bin/quorla"},
        {"/opt/Quorla/bin/quorla", "/opt/Quorla/bin/quorla"},
        {"/home/a b/quorla-desktop", "/home/a b/quorla"},
        {"/opt/Quorla/bin/quorla-desktop.old", "/opt/Quorla/bin/quorla-desktop.old"},
        {"/usr/lib/quorla-desktop/quorla_app_tests", "/usr/lib/quorla-desktop/quorla_app_tests"},
        // Replaced while it runs: /proc/self/exe carries the kernel's mark.
        {"/opt/Quorla/bin/quorla-desktop (deleted)", "/opt/Quorla/bin/quorla"},
        {"/opt/Quorla/bin/quorla (deleted)", "/opt/Quorla/bin/quorla"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(program_command(c.executable), std::filesystem::path(c.command));
    }
}

}  // namespace
}  // namespace quorla::platform

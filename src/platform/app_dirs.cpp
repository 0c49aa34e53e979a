/*
 * Finds the user's home folder and builds the application's data path. Both public functions share
 * one lookup, whose empty path they turn into an error. Paths are only computed: no folder is
 * created here.
 */
#include "platform/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quorla::platform {

namespace {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // No HOME in the environment: ask the user database, as login would.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it states no limit, hence the fallback size. The strings of `entry`
    // point into this buffer, so it must live until the path is copied out.
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace

Result<std::filesystem::path> home_folder() {
    auto home = home_dir();
    if (home.empty()) return fail("no home folder");
    return home;
}

Result<std::filesystem::path> application_data_dir(std::string_view bundle_identifier) {
    std::filesystem::path base;
    // With an absolute value the home folder is never looked up, so a missing one is no error.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        auto home = home_dir();
        if (home.empty()) return fail("no home folder");
        base = home / ".local" / "share";
    }
    return base / std::string(bundle_identifier);
}

}  // namespace quorla::platform

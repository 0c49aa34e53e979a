/*
 * Resolves the /proc/self/exe link through the error_code overload, so a failed read becomes a
 * Result error, not an exception.
 */
#include "platform/running_executable.h"

#include <system_error>

namespace quorla::platform {

Result<std::filesystem::path> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(error.message());
    return path;
}

}  // namespace quorla::platform

/*
 * Queries the folder's free bytes once and judges them: a failed query or exactly 134,217,728
 * bytes is an error, one byte more returns true.
 */
#include "recording/recording_space.h"

#include <string>

namespace quorla::recording {

Result<bool> check_recording_space(const platform::FreeSpace& free_space, const std::filesystem::path& folder) {
    auto free_bytes = free_space.available_bytes(folder);
    if (!free_bytes) return fail(std::string(kSpaceCheckFailed) + free_bytes.error());
    if (space_runs_out(*free_bytes)) return fail(std::string(kNotEnoughSpace));
    return space_is_low(*free_bytes);
}

}  // namespace quorla::recording

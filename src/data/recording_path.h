#pragma once
// Which stored audio paths the application trusts. A meeting's recording is the file named
// "<meeting id>.wav" in the recordings folder; the stored path text is never used for a file
// operation by itself, only the path this rule rebuilds from the trusted folder and the id.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorla::data {

// `recordings_dir` must already be canonical. Returns recordings_dir/<id>.wav when `stored`
// names exactly that file, directly or through a parent folder that resolves to the
// recordings folder; none for any other name or folder, or a parent that cannot be resolved.
// Touches no file, but may resolve links of the stored parent folder.
std::optional<std::filesystem::path> recording_path(const std::filesystem::path& recordings_dir,
                                                    std::string_view session_id, std::string_view stored);

}  // namespace quorla::data

#include "recording/recording_file.h"

#include <system_error>

#include "data/recording_path.h"

namespace quorla::recording {

namespace fs = std::filesystem;

fs::path recordings_dir(const fs::path& data_dir) { return data_dir / "recordings"; }

Result<fs::path> trusted_recording_file(const fs::path& data_dir, std::string_view session_id,
                                        std::string_view stored_path) {
    std::error_code error;
    const fs::path folder = fs::canonical(recordings_dir(data_dir), error);
    if (error) return fail(error.message());

    auto path = data::recording_path(folder, session_id, stored_path);
    if (!path) return fail(std::string(kOutsideRecordings));

    // The name is right; the entry must also be the file itself, not a link out of the folder
    // or to another meeting's recording.
    const fs::path resolved = fs::canonical(*path, error);
    if (error) return fail(error.message());
    if (resolved != *path) return fail(std::string(kOutsideRecordings));
    return *path;
}

}  // namespace quorla::recording

#pragma once
// The one recording file a meeting may own, as final processing and recovery touch it. Both
// repair the file in place, which cuts it, so the stored path text is never used by itself:
// only the recordings folder joined with "<meeting id>.wav" is, and only when that entry is the
// file itself rather than a link leading elsewhere.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace quorla::recording {

inline constexpr std::string_view kOutsideRecordings = "Recording path is outside this app's recordings folder";

std::filesystem::path recordings_dir(const std::filesystem::path& data_dir);

// The path to use for every file operation on the meeting's recording, given the stored audio
// path. Errors: the system's text when the recordings folder or the file cannot be resolved (a
// missing file included); kOutsideRecordings when the stored path names another file or folder,
// or the entry is a link to anywhere else.
Result<std::filesystem::path> trusted_recording_file(const std::filesystem::path& data_dir, std::string_view session_id,
                                                     std::string_view stored_path);

}  // namespace quorla::recording

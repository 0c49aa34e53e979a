#pragma once
// A meeting's recording set aside while its row is deleted: moved to "<id>.wav.deleting" first,
// removed once the row is gone, put back when the store refuses the delete. A process that ends
// between two of these steps leaves the set-aside file behind; the next start settles it by
// the row, so that a meeting never stays without its recording and a deleted one's audio goes.
//
// Only the file the recording path rule trusts is touched, recordings/<id>.wav, and only when it
// is a regular file: a stored path that names anything else, or a link planted in its place, is
// left alone, so deleting a meeting can never delete a file outside the recordings folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace quorla::data {
class Repository;
}

namespace quorla::app {

// What a set-aside recording's name ends with, after "<id>.wav".
inline constexpr std::string_view kSetAsideSuffix = ".deleting";

struct SetAside {
    std::filesystem::path path;   // recordings/<id>.wav
    std::filesystem::path aside;  // recordings/<id>.wav.deleting
};

// Moves the meeting's recording (as `stored`, its stored audio path, names it) aside; nothing
// when there is none to move. A failure of the move is the user's sentence.
Result<std::optional<SetAside>> set_recording_aside(const std::filesystem::path& recordings_dir, std::string_view id,
                                                    std::string_view stored);

// Puts a set-aside recording back under its own name, never over a file that took the name
// meanwhile; logs a failure.
void put_recording_back(const SetAside& moved, std::string_view id);

// At the start, before any command runs: each set-aside recording whose meeting is gone is
// removed, and each whose meeting is still there is put back. One whose meeting cannot be read
// is left as it is for the next start. Answers how many were settled.
std::size_t settle_set_aside_recordings(data::Repository& repository, const std::filesystem::path& recordings_dir);

}  // namespace quorla::app

#pragma once
// Whether a speech model file placed in the models folder (by hand or by a download) is the
// published file: its SHA-256 digest is compared with the expected one. Hashing a 1.5 GB file
// takes seconds, so the digest found is remembered with the file's identity (size,
// modification and change times, inode) in a small file in the models folder, and the file is
// read again only when that identity changes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"
#include "data/records.h"

namespace quorla::models {

// The file in the models folder that holds the digests found so far (JSON, replaced atomically).
inline constexpr std::string_view kVerdictFileName = ".verified-models.json";

enum class ModelVerdict {
    Ready,       // the model's name, size, magic and digest
    Missing,     // nothing under the name
    NotRegular,  // a folder, a pipe, a device (or a link to one)
    WrongSize,   // a regular file of another size
    NotGgml,     // the size, but not the ggml magic
    Damaged,     // size and magic, but not the published file's digest
    Unreadable,  // something is there that cannot be opened or read (no permission, a failing disk)
};

// A verdict with the system's error (errno) of an Unreadable one, which names its cause.
struct ModelCheck {
    ModelVerdict verdict = ModelVerdict::Missing;
    int error_number = 0;
    bool operator==(ModelVerdict other) const { return verdict == other; }
};

// The identity of an opened file that its remembered digest is tied to. The change time is the
// kernel's own: every write, truncation or time reset moves it, and no program can set it back,
// so a file rewritten in place with its size and modification time kept is still read again.
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileIdentity&) const = default;
};

Result<FileIdentity> identity_of(int fd);

// The SHA-256 (lower-case hex) of the whole file behind `fd`, read from its start.
Result<std::string> file_sha256(int fd);

// The wall clock in nanoseconds since the epoch, as the kernel stamps change times with it.
using WallClockNs = std::int64_t (*)();
std::int64_t wall_clock_ns();

// The verdict on the file of `model` in `models_dir`. The file is hashed only when no digest is
// remembered for its present identity, taken clearly after its last change by `clock` (tests
// give a later one); an empty `expected_sha256` matches nothing. One file is hashed at a time:
// concurrent checks of the same new file read it once.
ModelCheck check_speech_model(const std::filesystem::path& models_dir, data::WhisperModel model,
                              std::string_view expected_sha256, WallClockNs clock = wall_clock_ns);

// Remembers `sha256` for the file now at `path` (a download that was just verified and moved
// into place), so the first check after it reads nothing: the digest was taken of the bytes this
// program wrote, so it is trusted however new the file is. Failures are only logged.
void remember_digest(const std::filesystem::path& path, std::string_view sha256);

}  // namespace quorla::models

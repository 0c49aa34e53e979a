#pragma once
// Opening a file that came from a user's folder (a model, a calendar, a recording, a report, a
// configuration file) so that what stands under its name can neither stall nor mislead the
// program: only a regular file is opened. A FIFO without a writer would block an open or a read
// for ever, a directory cannot be read, and a device such as /dev/zero reads without end.

#include <fcntl.h>

#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/unique_fd.h"

namespace quorla {

// What a file that is not a regular file is refused with.
inline constexpr std::string_view kNotARegularFile = "Not a regular file";

// Why a file could not be opened as a regular file: callers decide on this, never on the text.
enum class FileProblem {
    Missing,     // nothing under the name (a link to nothing included)
    Unreadable,  // something is there that cannot be opened or examined (no permission, a failing disk)
    NotRegular,  // a folder, a pipe, a device or a socket
    Link,        // a symbolic link, where the caller asked for none to be followed (O_NOFOLLOW)
};

struct FileFailure {
    FileProblem problem = FileProblem::Unreadable;
    int error_number = 0;  // the system's error (errno); 0 for NotRegular
    // The system's text for the error ("Permission denied"), or "Not a regular file".
    std::string text() const;
};

// `open_regular_file` with the reason of a failure.
std::expected<UniqueFd, FileFailure> open_regular(const std::filesystem::path& path, int flags = O_RDONLY);

// Opens `path` (a symbolic link is followed) only when it names a regular file. The open never
// waits (O_NONBLOCK, so a FIFO cannot hold it) and the check is made on the opened descriptor
// (fstat), so a file swapped in between is caught too; the descriptor is then put back to
// blocking reads. `flags` is O_RDONLY or O_RDWR, with O_CLOEXEC always added. The error is the
// system's text ("No such file or directory") or "Not a regular file".
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int flags = O_RDONLY);

// The same check for a file that a library opens by its name: opened as above and closed again.
Status check_regular_file(const std::filesystem::path& path);

// The whole content of a regular file; a file longer than `max_bytes` gives `too_large`. `flags`
// as for open_regular_file (O_NOFOLLOW: a link at the name is refused).
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      std::string_view too_large = "File is too large", int flags = O_RDONLY);

struct FileCloser {
    void operator()(std::FILE* file) const noexcept {
        if (file) std::fclose(file);
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// A stdio stream over `open_regular_file`; `mode` is "rb" or "r+b".
Result<UniqueFile> open_regular_stream(const std::filesystem::path& path, const char* mode = "rb");

}  // namespace quorla

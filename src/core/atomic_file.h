#pragma once
// Replacing a file the user owns so that it is never damaged: at every moment, a kill or a
// power cut included, the file holds either its old content or the complete new one.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorla {

struct AtomicWriteOptions {
    // The exact mode of a file that did not exist before. None: 0666 narrowed by the process's
    // file mode mask, as a plain open() would make it.
    std::optional<mode_t> new_file_mode;
    // The exact mode of the file whether it existed or not; the temporary file has it from its
    // creation on, so a private file is never readable by others on the way. Takes precedence
    // over keeping an existing file's mode and over `new_file_mode`.
    std::optional<mode_t> mode;
    // Called once the temporary file is complete and flushed, just before the rename: the last
    // moment to look again at what is being replaced. Its error stops the write (the temporary
    // file removed, the file left as it was) and becomes the write's error.
    std::function<Status()> before_rename;
};

// Writes `bytes` to `path` through a temporary file in the same folder: written in full,
// flushed to disk, renamed over `path`, and the folder flushed so the rename lasts. A file that
// existed keeps its mode (and its owner, where the process may set it). A symbolic link at
// `path` (and each link it leads to) is followed, so the file it names is replaced and the link
// stays, when the user or the administrator owns it or its folder is writable by nobody else
// and not sticky; any other link stops the write with a sentence that names it and its target,
// and nothing is written. A dangling link that may be followed makes the file it names. A file
// in a folder others may write into is written with `write_file_below` (core/confined_file.h)
// instead.
//
// Temporary files that an earlier write to the same path left behind when its process was
// killed are removed first; one still being written by a live process is left alone (the
// writer holds a lock on it).
//
// On failure the temporary file is removed and the old file is left as it was; the error is
// the system's text for the failing step ("No space left on device").
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             AtomicWriteOptions options = {});

}  // namespace quorla

#pragma once
// Replacing a file the user owns so that it is never damaged: at every moment, a kill or a
// power cut included, the file holds either its old content or the complete new one.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace quorla {

struct AtomicWriteOptions {
    // The exact mode of a file that did not exist before. None: 0666 narrowed by the process's
    // file mode mask, as a plain open() would make it.
    std::optional<mode_t> new_file_mode;
};

// Writes `bytes` to `path` through a temporary file in the same folder: written in full,
// flushed to disk, renamed over `path`, and the folder flushed so the rename lasts. A file that
// existed keeps its mode (and its owner, where the process may set it); a symbolic link is
// followed, so the file it names is replaced and the link stays.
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

#pragma once
// Writing a file into a folder the user named in Settings, a folder others may write into too
// (a synchronised or shared vault). The write goes through folder handles: the folder is opened
// once, every name below it is looked up in the handle of the folder above it without following
// a link, and the temporary file is created and renamed within the final folder's handle. No
// path is resolved twice, so a folder swapped for a link while the write runs cannot carry the
// file, its temporary copy or a new folder anywhere else.
//
// Threading: none of its own; any thread may write, each write holds its handles alone.

#include <expected>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorla {

struct ConfinedWriteError {
    enum class Step {
        Folder,   // a folder below the root could not be opened or created
        Outside,  // a link below the root leads outside it
        Moved,    // a folder on the way was moved out from under the root while the file was written
        Link,     // a link another account may have planted (core/link_rule.h); `text` says which
        Write,    // the file itself could not be written
    };
    Step step;
    std::string text;  // the system's text for the failing call; empty for Outside and Moved
};

// Writes `bytes` as the file `name` in `folders` (a relative path of plain names) below `root`,
// creating the folders that are missing. `root` is followed as given (the setting may name a
// link); below it, a symbolic link at a folder or at the name is followed only when its target,
// read once and walked from the handles, stays below `root`; otherwise nothing is written and
// the error is Step::Outside. A link there that another account may have planted (one not the
// user's own in a folder others can write to, or a sticky one) is not followed either: the
// error is Step::Link, with the sentence naming it. The file is replaced atomically as `write_file_atomically` does:
// written in full, flushed, renamed over the name, the folder flushed; an existing file keeps
// its mode, unless `mode` is given: the file then has exactly that mode, from its creation on;
// temporary files left by a killed earlier write are removed first.
std::expected<void, ConfinedWriteError> write_file_below(const std::filesystem::path& root,
                                                         const std::filesystem::path& folders, std::string_view name,
                                                         std::string_view bytes,
                                                         std::optional<mode_t> mode = std::nullopt);

}  // namespace quorla

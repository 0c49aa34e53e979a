#pragma once
// Files the program creates are the user's alone. The desktop program narrows its file-creation
// mask once at start; the web engine's processes, started later, inherit it, so the page's
// local storage and caches are as private as the meeting database. A file the user asks for by
// name (an export in a place the user chose) still gets the mode the user's own mask gives.

#include <sys/types.h>

namespace quorla::platform {

// Sets the process's file-creation mask to 077, remembering the one it had. Main thread, once,
// before any other thread starts.
void keep_new_files_private();

// 0666 less the mask the user started the program with: the mode of a new file the user chose.
mode_t user_file_mode();

}  // namespace quorla::platform

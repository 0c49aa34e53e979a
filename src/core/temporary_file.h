#pragma once
// The pieces both atomic writers share: how a temporary file beside its target is named, how a
// killed writer's leftover is told from a live writer's file, and writing a whole buffer.

#include <string>
#include <string_view>

#include "core/result.h"

namespace quorla::temporary_file {

// A temporary file is named ".<start of the target's name>.quorla-<12 letters>.tmp": hidden,
// recognisable as ours, and within the 255 bytes a file name may have even when the target's
// own name uses them all. This is the part before the letters.
std::string prefix_for(std::string_view target_name);

// Whether `name` is a temporary file of the target whose prefix is `prefix`.
bool is_temporary_of(std::string_view name, std::string_view prefix);

// A fresh temporary name for `prefix` (random letters).
std::string fresh_name(std::string_view prefix);

// Whether the temporary file open as `fd` belongs to a writer that is gone: a live writer
// holds an exclusive lock on its file, which the system drops when the process dies. On true
// the caller holds that lock until it closes `fd`.
bool is_abandoned(int fd);

// Takes the lock that tells later writers this write is still alive.
Status hold(int fd);

// Writes all of `bytes` to `fd`, through short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

}  // namespace quorla::temporary_file

#pragma once
// Free space from statvfs(3).

#include <memory>

#include "platform/free_space.h"

namespace quorla::platform {

// The fragment size times the blocks available to unprivileged users, saturating at the
// largest u64. A path holding a NUL byte is refused before the system is asked.
std::unique_ptr<FreeSpace> make_statvfs_free_space();

}  // namespace quorla::platform

#pragma once
// Positioned writes on a file descriptor, retried after an interrupting signal. Shared by the
// recording file's writer and its header repair, which both rewrite the size fields in place.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "capture/little_endian.h"
#include "capture/unique_fd.h"
#include "core/result.h"

namespace quorla::capture {

// Writes `value` as four little-endian bytes at `offset`, leaving the file position alone.
inline Status write_u32_at(int fd, std::uint32_t value, off_t offset) {
    std::uint8_t bytes[4];
    put_u32(bytes, 0, value);
    std::size_t done = 0;
    while (done < sizeof bytes) {
        ssize_t n = ::pwrite(fd, bytes + done, sizeof bytes - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace quorla::capture

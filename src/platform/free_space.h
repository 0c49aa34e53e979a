#pragma once
// How much room the recording drive has left, behind a seam so that the low-disk rules of a
// recording can be tested without filling a disk.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/result.h"

namespace quorla::platform {

// Thread contract: `available_bytes` may be called from any thread; it asks the operating
// system each time and never caches.
class FreeSpace {
public:
    FreeSpace() = default;
    FreeSpace(const FreeSpace&) = delete;
    FreeSpace& operator=(const FreeSpace&) = delete;
    virtual ~FreeSpace() = default;

    // Bytes an unprivileged user may still write on the file system holding `folder`, or the
    // operating system's error text.
    virtual Result<std::uint64_t> available_bytes(const std::filesystem::path& folder) const = 0;
};

}  // namespace quorla::platform

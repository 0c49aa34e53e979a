/*
 * Asks statvfs about the given folder and turns the answer into a byte count, or errno into an
 * error text; no state is kept between queries.
 */
#include "platform/linux/statvfs_free_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace quorla::platform {
namespace {

class StatvfsFreeSpace final : public FreeSpace {
public:
    Result<std::uint64_t> available_bytes(const std::filesystem::path& folder) const override {
        const std::string& native = folder.native();
        // c_str() would silently cut the path at the NUL and ask about another folder.
        if (native.find('\0') != std::string::npos) return fail("Invalid argument: the path contains a NUL byte");
        struct statvfs info {};
        int rc = 0;
        // Only a call interrupted by a signal is repeated; other failures end the loop with errno
        // intact.
        do {
            rc = ::statvfs(native.c_str(), &info);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return fail(std::strerror(errno));
        const std::uint64_t fragment = info.f_frsize;
        const std::uint64_t blocks = info.f_bavail;
        // Dividing keeps the test itself from overflowing, and the zero check keeps the division
        // defined. With 4096-byte fragments, 2^52 blocks would wrap the product to 0.
        if (fragment != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / fragment)
            return std::numeric_limits<std::uint64_t>::max();
        return fragment * blocks;
    }
};

}  // namespace

std::unique_ptr<FreeSpace> make_statvfs_free_space() { return std::make_unique<StatvfsFreeSpace>(); }

}  // namespace quorla::platform

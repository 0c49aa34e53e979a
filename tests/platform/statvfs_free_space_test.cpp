// The free-space seam against the real file system.
#include "platform/linux/statvfs_free_space.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace quorla::platform {
namespace {

TEST(StatvfsFreeSpace, ReadsTheFolderAndRefusesBadPaths) {
    const quorla::testing::TempDir dir;
    const auto space = make_statvfs_free_space();

    auto bytes = space->available_bytes(dir.path());
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_GT(*bytes, 0u);

    EXPECT_EQ(space->available_bytes(dir.path() / "missing").error(), "No such file or directory");
    // Cut at the NUL, this would ask about the temporary folder itself.
    const std::string with_nul = dir.path().string() + std::string("\0/x", 3);
    EXPECT_EQ(space->available_bytes(with_nul).error(), "Invalid argument: the path contains a NUL byte");
}

}  // namespace
}  // namespace quorla::platform

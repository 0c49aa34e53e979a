#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>

#include "core/atomic_file.h"
#include "core/unique_fd.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using quorla::testing::names_in;
using quorla::testing::read_file;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(AtomicFile, LeftoversOfAKilledWriteGoAtTheNextWriteButALiveWritersStays) {
    testing::TempDir dir;
    const fs::path target = dir / "Note.md";
    std::ofstream(target) << "old";
    // What a killed write leaves, a write still under way in another process (it holds the
    // lock), and files that only look alike.
    std::ofstream(dir / ".Note.md.quorla-abandoned001.tmp") << "partial";
    std::ofstream(dir / ".Note.md.quorla-stillwriting.tmp") << "partial";
    std::ofstream(dir / ".Other.md.quorla-abandoned002.tmp") << "partial";
    std::ofstream(dir / ".Note.md.quorla-short.tmp") << "mine";
    // Locked through an open file of its own, as another process's writer would hold it.
    UniqueFd live(::open((dir / ".Note.md.quorla-stillwriting.tmp").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);

    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{".Note.md.quorla-short.tmp", ".Note.md.quorla-stillwriting.tmp",
                                        ".Other.md.quorla-abandoned002.tmp", "Note.md"}));
}

TEST(AtomicFile, KeepsTheReplacedFilesModeAndFollowsALink) {
    testing::TempDir dir;
    fs::create_directory(dir / "real");
    std::ofstream(dir / "real" / "plan.ics") << "old";
    fs::permissions(dir / "real" / "plan.ics", fs::perms(0640));
    fs::create_symlink(dir / "real" / "plan.ics", dir / "link.ics");

    ASSERT_TRUE(write_file_atomically(dir / "link.ics", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.ics"));
    EXPECT_EQ(read_file(dir / "real" / "plan.ics"), "new");
    EXPECT_EQ(mode_of(dir / "real" / "plan.ics"), 0640u);
    EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"plan.ics"});

    ASSERT_TRUE(write_file_atomically(dir / "fresh.md", "x", {.new_file_mode = 0604}));
    EXPECT_EQ(mode_of(dir / "fresh.md"), 0604u);
}

// A private file keeps exactly its mode from the temporary file's creation on; the last look
// before the rename sees the complete temporary file, and its refusal leaves the old file.
TEST(AtomicFile, AnExactModeAndALastLookBeforeTheRename) {
    testing::TempDir dir;
    const fs::path target = dir / "config.toml";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0644);

    std::vector<mode_t> seen;
    const auto look = [&]() -> Status {
        for (const auto& name : names_in(dir.path()))
            if (name != "config.toml") {
                seen.push_back(mode_of(dir / name));
                EXPECT_EQ(read_file(dir / name), "new");
            }
        return fail("changed meanwhile");
    };
    EXPECT_EQ(write_file_atomically(target, "new", {.mode = 0600, .before_rename = look}).error(), "changed meanwhile");
    EXPECT_EQ(seen, std::vector<mode_t>{0600});
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});

    ASSERT_TRUE(write_file_atomically(target, "new", {.mode = 0600, .before_rename = [] { return Status{}; }}));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicFile, AFailedWriteLeavesNoTemporaryFile) {
    testing::TempDir dir;
    fs::create_directory(dir / "Note.md");  // a folder where the file should go
    std::ofstream(dir / "Note.md" / "inside") << "kept";
    auto written = write_file_atomically(dir / "Note.md", "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Is a directory");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Note.md"});
    EXPECT_EQ(read_file(dir / "Note.md" / "inside"), "kept");

    auto missing = write_file_atomically(dir / "no-folder" / "Note.md", "new");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace quorla

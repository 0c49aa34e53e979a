#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "core/regular_file.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

// Every reader built on the helper: none may block or read without end on what is not a
// regular file, and each reads a regular file whole.
TEST(RegularFile, OnlyARegularFileIsOpenedAndNothingElseBlocksOrReadsForEver) {
    for (const auto& special : testing::kSpecialFiles) {
        SCOPED_TRACE(special.name);
        testing::TempDir dir;
        const fs::path path = dir / "calendar.ics";
        ASSERT_TRUE(testing::make_special_file(path, special.kind));
        const std::string want =
            special.kind == testing::SpecialFile::DanglingLink ? "No such file or directory" : "Not a regular file";
        auto opened = open_regular_file(path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), want);
        auto for_update = open_regular_file(path, O_RDWR);
        ASSERT_FALSE(for_update);
        EXPECT_EQ(check_regular_file(path).error(), want);
        EXPECT_EQ(read_regular_file(path, 1 << 20).error(), want);
        EXPECT_FALSE(open_regular_stream(path));
    }
}

// Why a file is not opened comes as a reason the caller decides on, with the system's text for
// the user. A write-only system file stands for one that cannot be read: mode 000 would not stop
// a test run as root.
TEST(RegularFile, AFailureCarriesItsReason) {
    testing::TempDir dir;
    std::ofstream(dir / "plain.txt") << "text";
    fs::create_symlink(dir / "plain.txt", dir / "link.txt");
    fs::create_symlink("/proc/sys/vm/drop_caches", dir / "unreadable.txt");
    ASSERT_TRUE(testing::make_special_file(dir / "pipe", testing::SpecialFile::Fifo));
    ASSERT_TRUE(testing::make_special_file(dir / "folder", testing::SpecialFile::Directory));
    ASSERT_TRUE(testing::make_special_file(dir / "dangling", testing::SpecialFile::DanglingLink));
    struct Case {
        const char* name;
        int flags;
        std::optional<FileProblem> want;  // none: opened
        const char* text;
    };
    const Case cases[] = {
        {"absent", O_RDONLY, FileProblem::Missing, "No such file or directory"},
        {"dangling", O_RDONLY, FileProblem::Missing, "No such file or directory"},
        {"plain.txt/below", O_RDONLY, FileProblem::Missing, "Not a directory"},
        {"unreadable.txt", O_RDONLY, FileProblem::Unreadable, "Permission denied"},
        {"pipe", O_RDONLY, FileProblem::NotRegular, "Not a regular file"},
        {"folder", O_RDONLY, FileProblem::NotRegular, "Not a regular file"},
        {"folder", O_RDWR, FileProblem::NotRegular, "Is a directory"},
        {"link.txt", O_RDONLY | O_NOFOLLOW, FileProblem::Link, "Too many levels of symbolic links"},
        {"link.txt", O_RDONLY, std::nullopt, ""},
        {"plain.txt", O_RDONLY | O_NOFOLLOW, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ((c.flags & O_NOFOLLOW) ? " without following links" : ""));
        auto opened = open_regular(dir / c.name, c.flags);
        if (!c.want) {
            EXPECT_TRUE(opened);
            continue;
        }
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().problem, *c.want);
        EXPECT_EQ(opened.error().text(), c.text);
        EXPECT_EQ(open_regular_file(dir / c.name, c.flags).error(), c.text);
    }
    EXPECT_EQ(read_regular_file(dir / "link.txt", 64, "File is too large", O_RDONLY | O_NOFOLLOW).error(),
              "Too many levels of symbolic links");
}

TEST(RegularFile, ARegularFileReadsWholeBlockingAndWithinItsLimit) {
    testing::TempDir dir;
    const fs::path path = dir / "notes.txt";
    std::ofstream(path) << "BEGIN:VCALENDAR";
    // Through a link too: the file it names is what counts.
    fs::create_symlink(path, dir / "link.txt");
    EXPECT_EQ(read_regular_file(dir / "link.txt", 15).value(), "BEGIN:VCALENDAR");
    EXPECT_EQ(read_regular_file(path, 14, "Calendar file is too large").error(), "Calendar file is too large");
    auto opened = open_regular_file(path);
    ASSERT_TRUE(opened);
    EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0);
    auto stream = open_regular_stream(path, "r+b");
    ASSERT_TRUE(stream);
    char first[6] = {};
    ASSERT_EQ(std::fread(first, 1, 5, stream->get()), 5u);
    EXPECT_STREQ(first, "BEGIN");
}

}  // namespace
}  // namespace quorla

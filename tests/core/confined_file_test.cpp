// Writing below a folder through its handles: what a link below it may do, which step a
// failure names, and the replaced file's mode and a killed write's leftovers, as the plain
// atomic write keeps them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "core/confined_file.h"
#include "core/unique_fd.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using Step = ConfinedWriteError::Step;

using quorla::testing::names_in;
using quorla::testing::read_file;

TEST(ConfinedFile, LinksBelowTheRootAreFollowedOnlyWithinIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& outside)> layout;
        const char* folders;
        std::optional<Step> refused;  // none: written, at `lands` under the root
        const char* lands;
        const char* text = "";
    };
    const Case cases[] = {
        {"plain, created", [](auto&, auto&) {}, "a/b", std::nullopt, "a/b/n.md"},
        {"folder link inside",
         [](const fs::path& root, auto&) {
             fs::create_directories(root / "kept");
             fs::create_directory_symlink("kept", root / "a");
         },
         "a/b", std::nullopt, "kept/b/n.md"},
        {"absolute folder link inside",
         [](const fs::path& root, auto&) {
             fs::create_directories(root / "kept");
             fs::create_directory_symlink(fs::canonical(root) / "kept", root / "a");
         },
         "a", std::nullopt, "kept/n.md"},
        {"name link inside",
         [](const fs::path& root, auto&) {
             fs::create_directories(root / "a");
             fs::create_directories(root / "kept");
             std::ofstream(root / "kept" / "old.md") << "old";
             fs::create_symlink("../kept/old.md", root / "a" / "n.md");
         },
         "a", std::nullopt, "kept/old.md"},
        {"folder link outside",
         [](const fs::path& root, const fs::path& outside) { fs::create_directory_symlink(outside, root / "a"); }, "a",
         Step::Outside, ""},
        {"climbing above the root",
         [](const fs::path& root, auto&) { fs::create_directory_symlink("../outside", root / "a"); }, "a/b",
         Step::Outside, ""},
        {"name link outside",
         [](const fs::path& root, const fs::path& outside) {
             fs::create_directories(root / "a");
             fs::create_symlink(outside / "profile", root / "a" / "n.md");
         },
         "a", Step::Outside, ""},
        {"link loop", [](const fs::path& root, auto&) { fs::create_directory_symlink("a", root / "a"); }, "a",
         Step::Folder, "", "Too many levels of symbolic links"},
        {"a file where a folder belongs", [](const fs::path& root, auto&) { std::ofstream(root / "a") << "x"; }, "a/b",
         Step::Folder, "", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path root = dir / "root", outside = dir / "outside";
        fs::create_directories(root);
        fs::create_directories(outside);
        std::ofstream(outside / "profile") << "kept";
        c.layout(root, outside);
        auto written = write_file_below(root, c.folders, "n.md", "new");
        if (c.refused) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().step, *c.refused);
            EXPECT_EQ(written.error().text, c.text);
        } else {
            ASSERT_TRUE(written) << written.error().text;
            EXPECT_EQ(read_file(root / c.lands), "new");
        }
        EXPECT_EQ(names_in(outside), std::vector<std::string>{"profile"});
        EXPECT_EQ(read_file(outside / "profile"), "kept");
    }
}

TEST(ConfinedFile, KeepsTheModeAndClearsAKilledWritesLeftoversButNotALiveOnes) {
    testing::TempDir dir;
    const fs::path folder = dir / "root" / "Meetings";
    fs::create_directories(folder);
    std::ofstream(folder / "Note.md") << "old";
    fs::permissions(folder / "Note.md", fs::perms(0640));
    std::ofstream(folder / ".Note.md.quorla-abandoned001.tmp") << "partial";
    std::ofstream(folder / ".Note.md.quorla-stillwriting.tmp") << "partial";
    UniqueFd live(::open((folder / ".Note.md.quorla-stillwriting.tmp").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);

    ASSERT_TRUE(write_file_below(dir / "root", "Meetings", "Note.md", "new"));
    EXPECT_EQ(read_file(folder / "Note.md"), "new");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "Note.md").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{".Note.md.quorla-stillwriting.tmp", "Note.md"}));
}

// In a vault others may write into, another account's link at the note's name or at a folder
// on the way is not followed, even to a file inside: it could replace a note its planter may
// not write. The user's own links there are followed.
TEST(ConfinedFile, AnotherAccountsLinkInAFolderOthersCanWriteIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another account's link needs root";
    constexpr uid_t kOther = 4242;
    testing::TempDir dir;
    const fs::path root = dir / "vault";
    fs::create_directories(root / "Shared");
    fs::create_directories(root / "Private");
    ASSERT_EQ(::chmod((root / "Shared").c_str(), 01777), 0);
    std::ofstream(root / "Private" / "kept.md") << "kept";

    fs::create_symlink("../Private/kept.md", root / "Shared" / "note.md");
    ASSERT_EQ(::lchown((root / "Shared" / "note.md").c_str(), kOther, kOther), 0);
    auto at_name = write_file_below(root, "Shared", "note.md", "new");
    ASSERT_FALSE(at_name);
    EXPECT_EQ(at_name.error().step, Step::Link);
    EXPECT_EQ(at_name.error().text,
              "note.md is a link to ../Private/kept.md in a folder other accounts can write "
              "to, so it was not followed and nothing was written.");

    fs::create_directory_symlink("../Private", root / "Shared" / "Meetings");
    ASSERT_EQ(::lchown((root / "Shared" / "Meetings").c_str(), kOther, kOther), 0);
    auto at_folder = write_file_below(root, "Shared/Meetings", "kept.md", "new");
    ASSERT_FALSE(at_folder);
    EXPECT_EQ(at_folder.error().step, Step::Link);
    EXPECT_EQ(read_file(root / "Private" / "kept.md"), "kept");
    EXPECT_EQ(names_in(root / "Private"), std::vector<std::string>{"kept.md"});

    // The same links made by the user are followed.
    ASSERT_EQ(::lchown((root / "Shared" / "note.md").c_str(), 0, 0), 0);
    ASSERT_TRUE(write_file_below(root, "Shared", "note.md", "new"));
    EXPECT_EQ(read_file(root / "Private" / "kept.md"), "new");
}

// A folder moved out of the root while the file is written takes neither the file nor its
// temporary copy along, and the failure says so rather than blaming a link.
TEST(ConfinedFile, AFolderMovedOutDuringTheWriteIsRefusedAsMoved) {
    testing::TempDir dir;
    const fs::path root = dir / "vault";
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    const std::string bytes(64 << 20, 'n');
    bool seen = false;
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
        fs::remove_all(outside / "Meetings");
        fs::create_directories(root / "Meetings");
        std::atomic<bool> done = false;
        // Moves the folder away as soon as the write's temporary copy shows in it.
        std::thread mover([&] {
            std::error_code error;
            while (!done) {
                for (fs::directory_iterator it(root / "Meetings", error), end; !error && it != end;
                     it.increment(error)) {
                    if (it->path().filename().string().find(".quorla-") == std::string::npos) continue;
                    fs::rename(root / "Meetings", outside / "Meetings", error);
                    return;
                }
            }
        });
        auto written = write_file_below(root, "Meetings", "note.md", bytes);
        done = true;
        mover.join();
        // Moved too late (after the rename) or not at all: not the moment this looks at.
        if (!fs::exists(outside / "Meetings") || written) continue;
        EXPECT_EQ(written.error().step, Step::Moved);
        EXPECT_EQ(names_in(outside / "Meetings"), std::vector<std::string>{});
        seen = true;
    }
    EXPECT_TRUE(seen) << "the folder was never moved during a write";
}

}  // namespace
}  // namespace quorla

// Saving an export over a file the user already has (Markdown, text, calendar): whatever
// happens during the write (the process killed at any point, the disk full), the file holds
// its old content or the complete new one, and the next save leaves no temporary file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "platform/shell_plugins.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace quorla::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using quorla::testing::names_in;
using quorla::testing::read_file;

std::string text_of(std::size_t bytes, char fill) {
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) text += std::string(63, fill) + "\n";
    text.resize(bytes);
    return text;
}

int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode;
}

// Saves `text` over `path` in a child process and returns its id once the child is about to
// write.
pid_t save_in_child(const fs::path& path, const std::string& text) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        _exit(write_text_file_at(path.string(), text) ? 0 : 1);
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return pid;
}

TEST(ExportWrite, AKillAtAnyPointLeavesTheOldFileOrTheCompleteNewOne) {
    testing::TempDir dir;
    const fs::path target = dir / "meeting-notes.md";
    const std::string old_text = text_of(64 * 1024, 'o');
    const std::string new_text = text_of(16 * 1024 * 1024, 'n');
    ASSERT_TRUE(write_text_file_at(target.string(), old_text));

    // How long one whole save takes here: the kills land anywhere inside it.
    const auto start = std::chrono::steady_clock::now();
    const pid_t timed = save_in_child(target, new_text);
    ASSERT_GT(timed, 0);
    int status = 0;
    ::waitpid(timed, &status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(read_file(target), new_text);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", one save " + std::to_string(whole.count()) + " us");
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> at(0, whole.count());
    int cut_short = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(write_text_file_at(target.string(), old_text));
        const pid_t pid = save_in_child(target, new_text);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);

        const std::string found = read_file(target);
        EXPECT_TRUE(found == old_text || found == new_text) << "the file holds " << found.size() << " bytes";
        if (names_in(dir.path()).size() > 1) ++cut_short;
        // The next save clears what the killed one left.
        ASSERT_TRUE(write_text_file_at(target.string(), old_text));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"meeting-notes.md"});
    }
    // Some kills did land inside the write.
    EXPECT_GT(cut_short, 0);
}

// Another account may write into a shared folder and plant a link under the name the user is
// about to save to ("meeting-notes.md -> ~/.bashrc"). The link is followed only where nobody
// else could have placed it; otherwise the save is refused, naming the link and its target.
TEST(ExportWrite, ALinkAtTheChosenNameIsFollowedOnlyWhereNobodyElseCouldHavePlacedIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another account's folder and link needs root";
    constexpr uid_t kOther = 4242;
    enum class Folder { Sticky, OthersFolder, OwnFolder, OwnStickyFolder };
    enum class Link { Others, Own, OthersDangling, OwnDangling };
    enum class Want { Followed, Refused };
    struct Case {
        const char* name;
        Folder folder;
        Link link;
        Want want;
    };
    constexpr Case kCases[] = {
        {"another account's link in a world-writable sticky folder", Folder::Sticky, Link::Others, Want::Refused},
        {"a link in another account's folder", Folder::OthersFolder, Link::Others, Want::Refused},
        {"the user's own link in the user's own folder", Folder::OwnFolder, Link::Own, Want::Followed},
        {"the user's own link in a sticky folder", Folder::OwnStickyFolder, Link::Own, Want::Followed},
        {"another account's dangling link in a sticky folder", Folder::Sticky, Link::OthersDangling, Want::Refused},
        {"the user's own dangling link in the user's own folder", Folder::OwnFolder, Link::OwnDangling, Want::Followed},
    };
    // The names the save dialog offers on each road: Markdown, text, calendar, outcome draft.
    constexpr const char* kRoads[] = {"meeting-notes.md", "meeting-notes.txt", "follow-up-0f3a9c2e.ics",
                                      "outcome-0f3a9c2e.json"};
    for (const Case& c : kCases) {
        for (const char* road : kRoads) {
            SCOPED_TRACE(std::string(c.name) + ", " + road);
            testing::TempDir dir;
            const fs::path home = dir / "home";
            fs::create_directory(home);
            const fs::path outside = home / ".bashrc";
            std::ofstream(outside) << "export PATH=/usr/bin\n";
            const fs::path shared = dir / "shared";
            fs::create_directory(shared);
            ::chmod(shared.c_str(), c.folder == Folder::Sticky || c.folder == Folder::OwnStickyFolder ? 01777 : 0755);
            if (c.folder == Folder::OthersFolder) ASSERT_EQ(::chown(shared.c_str(), kOther, kOther), 0);

            const bool dangling = c.link == Link::OthersDangling || c.link == Link::OwnDangling;
            const fs::path pointed = dangling ? home / "gone.md" : outside;
            const fs::path at = shared / road;
            // Relative, so the link works wherever the test's folder is.
            fs::create_symlink(fs::path("..") / "home" / pointed.filename(), at);
            if (c.link == Link::Others || c.link == Link::OthersDangling)
                ASSERT_EQ(::lchown(at.c_str(), kOther, kOther), 0);

            const auto saved = write_text_file_at(at.string(), "# Meeting\n");
            EXPECT_TRUE(S_ISLNK(mode_of(at))) << "the link stays as it was";
            EXPECT_EQ(names_in(shared), std::vector<std::string>{road}) << "no temporary copy is left";
            if (c.want == Want::Refused) {
                ASSERT_FALSE(saved);
                EXPECT_EQ(saved.error(), "Could not write " + at.string() + ": " + at.string() +
                                             " is a link to ../home/" + pointed.filename().string() +
                                             " in a folder other accounts can write to, "
                                             "so it was not followed and nothing was written.");
                EXPECT_EQ(read_file(outside), "export PATH=/usr/bin\n");
                EXPECT_EQ(names_in(home), std::vector<std::string>{".bashrc"});
            } else {
                ASSERT_TRUE(saved) << saved.error();
                EXPECT_EQ(read_file(pointed), "# Meeting\n");
                if (dangling) EXPECT_EQ(read_file(outside), "export PATH=/usr/bin\n");
                EXPECT_EQ(names_in(home).size(), dangling ? 2u : 1u);
            }
        }
    }
}

// Needs a small file system of its own: a tmpfs mounted in a private mount namespace, where the
// test runs again.
TEST(ExportWrite, AFullDiskLeavesTheOldFile) {
    if (const char* disk = std::getenv("QUORLA_SMALL_DISK")) {
        const fs::path target = fs::path(disk) / "follow-up.ics";
        const std::string old_text = text_of(300 * 1024, 'o');
        ASSERT_TRUE(write_text_file_at(target.string(), old_text));
        auto full = write_text_file_at(target.string(), text_of(900 * 1024, 'n'));
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error(), "Could not write " + target.string() + ": No space left on device");
        EXPECT_EQ(read_file(target), old_text);
        EXPECT_EQ(names_in(disk), std::vector<std::string>{"follow-up.ics"});
        ASSERT_TRUE(write_text_file_at(target.string(), "BEGIN:VCALENDAR\r\n"));
        EXPECT_EQ(read_file(target), "BEGIN:VCALENDAR\r\n");
        EXPECT_EQ(names_in(disk), std::vector<std::string>{"follow-up.ics"});
        return;
    }
    if (run_shell("unshare -m --propagation private true >/dev/null 2>&1") != 0)
        GTEST_SKIP()
            << "private mount namespaces are refused here (unshare -m failed), so no small disk can be mounted";
    testing::TempDir dir;
    fs::create_directory(dir / "disk");
    const std::string log = (dir / "log").string();
    const std::string command =
        "QUORLA_SMALL_DISK='" + (dir / "disk").string() +
        "' unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1m tmpfs \"$0\" && exec \"$1\" "
        "--gtest_filter=ExportWrite.AFullDiskLeavesTheOldFile' '" +
        (dir / "disk").string() + "' /proc/" + std::to_string(::getpid()) + "/exe > '" + log + "' 2>&1";
    const int status = run_shell(command);
    const std::string output = read_file(log);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace quorla::platform

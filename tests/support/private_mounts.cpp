/*
 * Reruns the current test in a child copy of the test binary that has its own mount namespace, and
 * fills a small file system for tests of a full disk. QUORLA_PRIVATE_MOUNTS, set on the child's
 * command line, tells the two runs apart, so the child does the work instead of starting another
 * child.
 */
#include "support/private_mounts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace quorla::testing {

bool in_private_mounts() { return std::getenv("QUORLA_PRIVATE_MOUNTS") != nullptr; }

void run_in_private_mounts() {
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)
        GTEST_SKIP()
            << "private mount namespaces are refused here (unshare -m failed), so no small disk can be mounted";
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    TempDir dir;
    const std::string log = (dir / "log").string();
    // The path carries this process's id because /proc/self/exe would name unshare itself by the
    // time it is resolved.
    const std::string command = "QUORLA_PRIVATE_MOUNTS=1 unshare -m --propagation private /proc/" +
                                std::to_string(::getpid()) + "/exe --gtest_filter=" + test->test_suite_name() + "." +
                                test->name() + " > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // A filter that matches no test also exits with 0, so the output must show that one passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

void fill_to_last_byte(const std::filesystem::path& folder) {
    std::ofstream out(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Blocks of 4096 bytes fill the disk quickly but can leave a smaller gap, which the single
    // flushed bytes below use up.
    while (out.write(block.data(), block.size())) {
    }
    out.close();
    std::ofstream crumbs(folder / "crumbs", std::ios::binary);
    while (crumbs.put('x')) crumbs.flush();
}

void free_filled(const std::filesystem::path& folder) {
    std::filesystem::remove(folder / "filler");
    std::filesystem::remove(folder / "crumbs");
}

}  // namespace quorla::testing

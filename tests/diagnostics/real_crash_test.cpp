// A real crash: a program that links the crash report writer dies by SIGSEGV (a null write on
// its main thread, or a stack overflow on a thread it started), and the next intake turns its
// report into one crash report that names the faulting function's offset.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <regex>

#include "core/version.h"
#include "diagnostics/crash_files.h"
#include "diagnostics/diagnostics.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace quorla::diagnostics {
namespace {

using quorla::testing::output_of;

TEST(RealCrash, TheWrittenReportBecomesOneCrashOfTheFaultingFunction) {
#if defined(__SANITIZE_ADDRESS__)
    // The skip comes before the child is launched, so the assertions below hold for a build where
    // the report writer's own handler gets the signal.
    GTEST_SKIP() << "the sanitizer's own handler owns SIGSEGV in this build";
#endif
    struct Case {
        const char* how;
        const char* argument;
        const char* function;
    };
    const Case cases[] = {
        {"a null write on the main thread", "", "quorla_crash_child_fault"},
        {"a stack overflow on a worker thread", " --worker-overflow", "quorla_crash_child_recurse"},
    };
    std::smatch match;
    const std::string notes = output_of("readelf -n " + std::string(QUORLA_CRASH_CHILD));
    ASSERT_TRUE(std::regex_search(notes, match, std::regex("Build ID: ([0-9a-f]{32})"))) << notes;
    const std::string id = match[1].str();
    // Groups the 32 hex digits as 8-4-4-4-12, the form in which the report names the image:
    // 0123456789abcdef... starts 01234567-89ab-cdef.
    const std::string image = id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" +
                              id.substr(16, 4) + "-" + id.substr(20, 12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // A fresh folder for each case, so the single pending report asserted below can come from
        // this child alone.
        testing::TempDir dir;
        const auto data_dir = dir / "data";
        std::filesystem::create_directories(data_dir);
        const int status = std::system(
            (std::string(QUORLA_CRASH_CHILD) + " " + data_dir.string() + c.argument + " >/dev/null 2>/dev/null")
                .c_str());
        // system() runs the child through a shell. A shell that replaces itself with the child
        // dies by the signal; one that waits for it exits with 128 + 11 = 139.
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGSEGV)) << status;

        auto diagnostics = Diagnostics::open(data_dir);
        // The test sets no consent itself, so the folder the child ran on has to open with it
        // enabled.
        ASSERT_TRUE(diagnostics->consent().enabled);
        crash_files::recover(*diagnostics, data_dir / "crash-reports", kBundleIdentifier);
        const auto batch = diagnostics->pending().value();
        ASSERT_EQ(batch.size(), 1u);
        const Json& report = batch[0].second;
        EXPECT_EQ(report["event"], "crash");
        EXPECT_EQ(report["native"]["signal"], 11);
        EXPECT_EQ(report["native"]["exception"], 0);
        EXPECT_EQ(report["native"]["frames"]["image"], image);
        // The first offset is the innermost frame, the place of the fault, not a caller.
        const auto first = report["native"]["frames"]["offsets"].at(0).get<std::uint32_t>();
        char address[32];
        std::snprintf(address, sizeof address, "0x%x", first);
        const std::string named = output_of("addr2line -f -e " + std::string(QUORLA_CRASH_CHILD) + " " + address);
        // addr2line -f prints the function on its first line and the source position on the next.
        // Without -C the name stays as the symbol table has it, so a mangled symbol would not
        // match.
        EXPECT_EQ(named.substr(0, named.find('\n')), c.function) << named;
    }
}

}  // namespace
}  // namespace quorla::diagnostics

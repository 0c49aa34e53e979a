// The connection check against scripted bridges: a shell script given as the executable reads
// the request and prints what a bridge might.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "assistant/connection_check.h"
#include "support/oracle.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/sanitizer.h"

namespace quorla::assistant_setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorla::testing::TempDir;
using quorla::testing::write_file;

constexpr const char* kResponds =
    "Quorla’s local connection responds. To verify the assistant, use the test prompt after restarting it.";
constexpr const char* kNoTools = "The local bridge did not return the expected tools. Refresh setup and retry.";

// The reply with id 1. The name is a parameter so that a case can answer as a different server.
std::string handshake(const char* name = "quorla-meetings") {
    return std::string(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","serverInfo":{"name":")") +
           name + R"(","version":"0.1.3"},"capabilities":{"tools":{}}}})";
}
// Builds the reply with id 2, whose tools are named t0, t1 and so on; tools(2) lists t0 and t1.
// The id goes in as raw JSON text, so "\"2\"" gives a string id and "2.0" a fraction.
std::string tools(int count, const char* id = "2") {
    std::string list;
    for (int i = 0; i < count; ++i) list += std::string(i ? "," : "") + R"({"name":"t)" + std::to_string(i) + "\"}";
    return std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":{"tools":[)" + list + "]}}";
}

// Gives each test its own folder, which holds the scripts, the replies they print and a copy of
// the request they received.
class ConnectionCheckRun : public ::testing::Test {
protected:
    // A bridge script: reads its input to the end, then runs `body`.
    fs::path bridge(const std::string& body) {
        // The counter gives each script of a test a path of its own, bridge-1, bridge-2 and so on,
        // so the cases of a loop never rewrite an earlier script.
        const fs::path path = folder / ("bridge-" + std::to_string(++m_count));
        // The cat returns only at the end of its input, so the body prints nothing until the check
        // has closed the bridge's input. The copy it leaves is what request() reads.
        write_file(path, "#!/bin/sh\ncat > '" + (folder / "request").string() + "'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Returns an empty string if no bridge has written the file.
    std::string request() const {
        std::ifstream in(folder / "request", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    CheckOptions quick() const {
        CheckOptions options;
        // Limits that only guard against a hang; the test of the limit sets a short one.
        options.limit = quorla::testing::hang_guard(std::chrono::milliseconds(30s));
        options.poll = 5ms;
        options.reader_grace = quorla::testing::hang_guard(std::chrono::milliseconds(2s));
        return options;
    }

    TempDir folder;

private:
    int m_count = 0;
};

TEST_F(ConnectionCheckRun, ReadsTheFirstToolListAndTheServerName) {
    struct Case {
        const char* name;
        std::string output;
        bool healthy;
        std::size_t tool_count;
    };
    // Healthy takes both the expected server name and at least four tools: three fail and four
    // pass. The count is reported even when the name is wrong. The first list with id 2 decides,
    // so one tool followed by five counts as 1. An id must be a JSON integer; "2" and 2.0 match
    // nothing and leave the count at 0. Lines that are not JSON are skipped, and the last line
    // needs no newline.
    const Case cases[] = {
        {"five tools", handshake() + "\n" + tools(5) + "\n", true, 5},
        {"three tools", handshake() + "\n" + tools(3) + "\n", false, 3},
        {"four tools", handshake() + "\n" + tools(4) + "\n", true, 4},
        {"another server", handshake("other") + "\n" + tools(5) + "\n", false, 5},
        {"crlf", handshake() + "\r\n" + tools(5) + "\r\n", true, 5},
        {"two id-2 replies", handshake() + "\n" + tools(1) + "\n" + tools(5) + "\n", false, 1},
        {"log lines and blanks", "starting\n\n" + handshake() + "\n{not json\n" + tools(5), true, 5},
        {"string ids",
         R"({"id":"1","result":{"serverInfo":{"name":"quorla-meetings"}}})"
         "\n" +
             tools(5, "\"2\"") + "\n",
         false, 0},
        {"fraction ids",
         R"({"id":1.0,"result":{"serverInfo":{"name":"quorla-meetings"}}})"
         "\n" +
             tools(5, "2.0") + "\n",
         false, 0},
        {"tools not a list", handshake() + "\n" + R"({"id":2,"result":{"tools":{}}})", false, 0},
        {"nothing", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = folder / "output";
        // The replies go through a file that the script prints, so their quotes need no escaping
        // for the shell.
        write_file(output, c.output);
        auto got = check(bridge("cat '" + output.string() + "'"), "/d", quick());
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->healthy, c.healthy);
        EXPECT_EQ(got->tool_count, c.tool_count);
        EXPECT_EQ(got->message, c.healthy ? kResponds : kNoTools);
    }
}

TEST_F(ConnectionCheckRun, SendsTheRequestAndJudgesWhatThePrintedRepliesSay) {
    const fs::path replies = folder / "replies";
    write_file(replies, handshake() + "\r\n" + tools(5) + "\r\n");
    const fs::path args = folder / "args";
    // The shell's printf repeats its format for each argument, so three arguments become "a|b|c|"
    // and an argument that holds a space would still show as one.
    auto got = check(bridge("cat '" + replies.string() + "'; printf '%s|' \"$@\" > '" + args.string() + "'"), "/data/x",
                     quick());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(to_json(*got),
              Json::parse(std::string(R"({"healthy":true,"tool_count":5,"message":")") + kResponds + "\"}"));
    // The next comparison uses the constant itself and would follow any edit to it; the literal
    // length fails when an edit changes the size.
    EXPECT_EQ(request().size(), 278u);
    EXPECT_EQ(request(), kCheckRequest);
    std::ifstream in(args);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "--mcp|--data-dir|/data/x|");
}

TEST_F(ConnectionCheckRun, KeepsOnlyTheFirst65536BytesOfOutput) {
    // The replies come first, then more than the cap: judged. The reply cut at the cap: skipped.
    const fs::path early = folder / "early", late = folder / "late";
    // Both replies take a few hundred bytes and lie well under the cap; only the 70,000 filler
    // bytes run past it.
    write_file(early, handshake() + "\n" + tools(5) + "\n" + std::string(70'000, 'x') + "\n");
    // The 65,500 spaces leave 36 bytes under the cap, and the handshake is longer than that. The
    // cut therefore falls among the spaces, and nothing of the tool list is kept.
    write_file(late, handshake() + "\n" + std::string(65'500, ' ') + tools(5) + "\n");
    auto first = check(bridge("cat '" + early.string() + "'"), "/d", quick());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->healthy);
    auto second = check(bridge("cat '" + late.string() + "'"), "/d", quick());
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->healthy);
    EXPECT_EQ(second->tool_count, 0u);
}

TEST_F(ConnectionCheckRun, ABridgeThatNeverEndsIsStoppedAtTheLimit) {
    auto options = quick();
    options.limit = 300ms;
    const auto started = std::chrono::steady_clock::now();
    // With exec, sleep takes over the script's process, so stopping the bridge leaves no child
    // behind that holds its output open.
    auto got = check(bridge("exec sleep 30"), "/d", options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Local connection check timed out. Close any locked Quorla database and retry.");
    // Far below the 30 s of the sleep, so passing shows that the bridge was stopped and not waited
    // for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(ConnectionCheckRun, ABridgeThatEndedBeforeTheRequestGetsTheBridgesOwnAnswer) {
    const fs::path gone = folder / "gone";
    write_file(gone, "#!/bin/sh\nexit 1\n");
    ::chmod(gone.c_str(), 0755);
    auto options = quick();
    // The request is written only once the bridge is a zombie: its input is closed for sure.
    options.before_write = [](pid_t pid) {
        quorla::testing::poll_until(
            [pid] {
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string text((std::istreambuf_iterator<char>(stat)), {});
                // The program name stands in parentheses and may itself hold spaces or a
                // parenthesis, so the state is looked for after the last one: in "42 (gone) Z 1"
                // the letter is two places on from it. A zombie keeps this entry until its parent
                // collects it.
                const auto state = text.rfind(')');
                return state != std::string::npos && text.substr(state + 2, 1) == "Z";
            },
            5s);
    };
    auto got = check(gone, "/d", options);
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->healthy);
    EXPECT_EQ(got->tool_count, 0u);
    EXPECT_EQ(got->message, kNoTools);
}

// Neither a missing file nor a directory can be executed, and both give the same message.
TEST_F(ConnectionCheckRun, AProgramThatCannotStart) {
    EXPECT_EQ(check(folder / "missing", "/d", quick()).error(), "Could not start the local Quorla bridge");
    EXPECT_EQ(check(folder.path(), "/d", quick()).error(), "Could not start the local Quorla bridge");
}

}  // namespace
}  // namespace quorla::assistant_setup

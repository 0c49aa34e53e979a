// The runner, the sign-in status and the job registry, with the scripted fake tools.

#include "assistant/run_tool.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "assistant/runs.h"
#include "assistant/status.h"
#include "assistant/tools.h"
#include "support/fake_tools.h"
#include "support/poll.h"

namespace quorla::assistant_runtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeTools;

// A time limit that only guards against a hang: a busy machine may take seconds to start a
// shell script, so the tests that check a limit set a short one of their own.
std::chrono::milliseconds ample() { return testing::hang_guard(std::chrono::milliseconds(60s)); }

// Short polling and a short grace keep the tests quick, while the status limit stays generous. A
// test of a limit changes its own copy.
Timing fast() {
    Timing timing;
    timing.status_limit = ample();
    timing.poll = 5ms;
    timing.pipe_grace = 200ms;
    return timing;
}

// Either tool gets the same single argument, as these tests look at the runner and not at a real
// command line.
platform::ChildSpec run_command(const FakeTools& tools, const std::string& tool) {
    platform::ChildSpec spec = command(tools.bin() / tool);
    spec.args = {"exec"};
    return spec;
}

TEST(Runs, OneJobPerKeyUntilReleased) {
    auto first = ActiveRun::claim("draft:d1");
    ASSERT_TRUE(first);
    auto second = ActiveRun::claim("draft:d1");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "This assistant is already working. Wait or cancel the current request.");
    // This claim is a temporary and is released at the end of the statement; it shows that a
    // different key is free while the first is held.
    EXPECT_TRUE(ActiveRun::claim("draft:d2"));

    // Cancelling marks the claim but does not release it; the key becomes free when the claim
    // object is destroyed.
    cancel("draft:d1");
    EXPECT_TRUE(first->canceled());
    { auto released = std::move(*first); }
    // A cancel of a free key leaves nothing behind.
    cancel("draft:d1");
    auto again = ActiveRun::claim("draft:d1");
    ASSERT_TRUE(again);
    // The new claim must not inherit the cancel sent while the key was free, or the next job would
    // stop before it began.
    EXPECT_FALSE(again->canceled());
}

TEST(RunTool, OutputsAreCappedAndDrained) {
    FakeTools tools;
    tools.set("FAKE_RUN_BEHAVIOUR", "big_stdout");
    auto out = run_tool(run_command(tools, "claude"), "", ample(), {}, fast());
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->success);
    // The cap is 1 MiB for standard output. A runner that stopped reading there could leave the
    // tool blocked on a full pipe, so its success also speaks for the draining.
    EXPECT_EQ(out->stdout_bytes.size(), 1048576u);
    EXPECT_EQ(out->stdout_bytes.find_first_not_of('o'), std::string::npos);
    EXPECT_TRUE(out->stdout_truncated);

    tools.set("FAKE_RUN_BEHAVIOUR", "big_stderr");
    out = run_tool(run_command(tools, "claude"), "", ample(), {}, fast());
    ASSERT_TRUE(out) << out.error();
    // Standard error has a smaller cap of its own, 32 KiB. Reaching it does not set the flag for
    // standard output.
    EXPECT_EQ(out->stderr_bytes, std::string(32768, 'e'));
    EXPECT_FALSE(out->stdout_truncated);
}

TEST(RunTool, ToolThatLeavesWithoutReadingTheInputIsAWriteFailure) {
    FakeTools tools;
    tools.set("FAKE_RUN_BEHAVIOUR", "no_stdin");
    // 256,000 bytes are more than a Linux pipe holds by default (65,536), so the write cannot
    // finish into the buffer and must meet the closed end.
    auto out = run_tool(run_command(tools, "codex"), std::string(256000, 'p'), ample(), {}, fast());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "The assistant could not receive the meeting. Your saved work was kept.");
    // Still here: the broken pipe did not end the test process.
}

// A tool that cannot start or runs too long gives an error. One that ends with a failing exit
// status still gives a result, with success false and its output kept for the caller to judge.
TEST(RunTool, FailuresToStartTimeLimitAndExitStatus) {
    FakeTools tools;
    {
        auto out = run_tool(command(tools.bin() / "missing"), "", ample(), {}, fast());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "Could not open the assistant. Reconnect it in Connections.");
    }
    {
        tools.set("FAKE_RUN_BEHAVIOUR", "hang");
        auto start = std::chrono::steady_clock::now();
        auto out = run_tool(run_command(tools, "codex"), "", 100ms, {}, fast());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "The assistant took too long. Your saved work was kept. Try again when ready.");
        // The limit is 100 ms; the rest of the two seconds is room for stopping the tool on a busy
        // machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        // Under load the tool may not have got far enough to say who it is.
        if (auto pid = testing::read_file(tools.record_dir() / "codex-run/pid")) {
            EXPECT_TRUE(testing::group_gone(std::atoi(pid->c_str())));
        }
    }
    {
        tools.set("FAKE_RUN_BEHAVIOUR", "fail");
        auto out = run_tool(run_command(tools, "codex"), "", ample(), {}, fast());
        ASSERT_TRUE(out) << out.error();
        EXPECT_FALSE(out->success);
        EXPECT_EQ(out->stderr_bytes, "failed as asked\n");
    }
}

TEST(RunTool, ACheckAfterTheStartStopsTheToolBeforeItGetsInput) {
    FakeTools tools;
    ToolControl control;
    // The hook runs once the tool has started and before its input is written. Its failure text
    // becomes the result of the run unchanged.
    control.on_started = [] { return Status(fail("changed meanwhile")); };
    auto out = run_tool(run_command(tools, "codex"), "prompt", ample(), control, fast());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "changed meanwhile");
    auto call = tools.call("codex", "run");
    // The tool may be stopped before it has recorded its call, so a missing record is accepted. If
    // there is one, it must show that none of the prompt arrived.
    if (call) {
        EXPECT_EQ(call->stdin_bytes, "");
    }
    // The early return must also take the tool off the count of running ones.
    EXPECT_EQ(running_tools(), 0u);
}

// Cancelling or quitting ends a wrapper and the child that holds its output, at once.
TEST(RunTool, CancelAndExitKillTheWholeGroup) {
    for (bool by_exit : {false, true}) {
        SCOPED_TRACE(by_exit ? "exit" : "cancel");
        FakeTools tools;
        tools.set("FAKE_RUN_BEHAVIOUR", "wrapper");
        auto claim = ActiveRun::claim("cancel-test");
        ASSERT_TRUE(claim);
        std::atomic<bool> exiting{false};
        // run_tool blocks this thread, so the stop has to come from another one. It waits for the
        // tool to report its start, so that a running group is stopped and not a job that never
        // began.
        std::thread stopper([&] {
            tools.wait_started("codex", "run");
            if (by_exit) exiting.store(true);
            else cancel("cancel-test");
        });
        // The time limit has a different message, so the text expected below shows that the stop
        // ended the run and not the 30 s.
        auto out = run_tool(run_command(tools, "codex"), "", 30s, {&*claim, &exiting, {}}, fast());
        // The thread uses the tools and the flag by reference and must end before they go out of
        // scope.
        stopper.join();
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "Summary canceled. Your previous summary was kept.");
        // The tool's pid serves as the id of its process group, so this covers the wrapper's child
        // as well.
        EXPECT_TRUE(testing::group_gone(tools.call("codex", "run")->pid));
    }
}

// A descendant that has left the process group survives the kill and can keep the output pipes
// open. Reading then stops after the grace, 200 ms from fast(), instead of waiting for the pipes
// to close.
TEST(RunTool, AnEscapedDescendantDelaysTheAnswerByTheGraceOnly) {
    FakeTools tools;
    tools.set("FAKE_RUN_BEHAVIOUR", "escape");
    auto claim = ActiveRun::claim("escape-test");
    ASSERT_TRUE(claim);
    std::thread stopper([&] {
        // The cancel waits for the descendant's pid file; an earlier one could end the whole group
        // before anything had escaped.
        EXPECT_TRUE(
            testing::poll_until([&] { return testing::read_file(tools.record_dir() / "escaped.pid").has_value(); }, 30s,
                                [] { return "the tool's descendant wrote no escaped.pid"; }));
        cancel("escape-test");
    });
    auto out = run_tool(run_command(tools, "codex"), "", 30s, {&*claim, nullptr, {}}, fast());
    stopper.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Summary canceled. Your previous summary was kept.");
    // The runner does not reach this process, so the test has to end it itself.
    pid_t escaped = std::atoi(testing::read_file(tools.record_dir() / "escaped.pid")->c_str());
    // Unreadable text gives 0 here, and kill with pid 0 would signal the test's own process group.
    ASSERT_GT(escaped, 0);
    ::kill(escaped, SIGKILL);
}

TEST(RunTool, ACanceledJobStartsNoTool) {
    FakeTools tools;
    auto claim = ActiveRun::claim("canceled-early");
    ASSERT_TRUE(claim);
    cancel("canceled-early");
    auto out = run_tool(run_command(tools, "codex"), "", ample(), {&*claim, nullptr, {}}, fast());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Summary canceled. Your previous summary was kept.");
    // The same message would also follow from a tool that was started and then killed; the absent
    // record shows that none ran.
    EXPECT_FALSE(tools.call("codex", "run"));
}

// Stopping at exit reaches tools started by a status check, which has no claim and no exit flag to
// watch.
TEST(RunTool, TheEndOfTheProcessStopsStatusChecksToo) {
    FakeTools tools;
    tools.set("FAKE_STATUS_BEHAVIOUR", "hang");
    std::thread ender([&] {
        tools.wait_started("codex", "status");
        stop_tools_at_exit(2s);
    });
    Timing timing = fast();
    // Much longer than the 2 s given to the stop, so the check's own limit does not get in first.
    timing.status_limit = 30s;
    auto runtime = status(tools.home(), AssistantClient::ChatGpt, timing);
    ender.join();
    // The stop holds for the whole process, so it has to be lifted before a later test can start a
    // tool. The join above makes sure it has finished by then.
    allow_tools_again();
    EXPECT_FALSE(runtime.ready);
    EXPECT_EQ(running_tools(), 0u);
    EXPECT_TRUE(testing::group_gone(tools.call("codex", "status")->pid));
}

// What a fake tool prints and returns for a status check, and whether that counts as signed in.
// The exit status is text because it is handed over as a setting.
struct StatusCase {
    const char* name;
    const char* tool;
    const char* out;
    const char* err;
    const char* exit;
    bool ready;
};

TEST(Status, ReadsEachToolsAnswer) {
    // Both tools must exit with 0. For codex, either stream may name ChatGPT, in any letter case.
    // For claude, standard output must be JSON with loggedIn true and authMethod "claude.ai"; an
    // API key is refused for both.
    const StatusCase cases[] = {
        {"codex names ChatGPT on stderr", "codex", "", "Logged in using ChatGPT\n", "0", true},
        {"codex in another letter case on stdout", "codex", "logged in with chatGPT", "", "0", true},
        {"codex with exit 1", "codex", "", "Logged in using ChatGPT\n", "1", false},
        {"codex with an API key", "codex", "Logged in using an API key", "", "0", false},
        {"claude with its account", "claude", R"({"loggedIn":true,"authMethod":"claude.ai"})", "", "0", true},
        {"claude with an API key", "claude", R"({"loggedIn":true,"authMethod":"api_key"})", "", "0", false},
        {"claude signed out", "claude", R"({"loggedIn":false,"authMethod":"claude.ai"})", "", "0", false},
        {"claude not JSON", "claude", "Logged in", "", "0", false},
        {"claude failing", "claude", R"({"loggedIn":true,"authMethod":"claude.ai"})", "", "2", false},
    };
    FakeTools tools;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one set of tools, so each sets all three values, empty ones too;
        // otherwise the output of the case before would remain.
        tools.set("FAKE_STATUS_OUT", c.out);
        tools.set("FAKE_STATUS_ERR", c.err);
        tools.set("FAKE_STATUS_EXIT", c.exit);
        auto client = std::string(c.tool) == "codex" ? AssistantClient::ChatGpt : AssistantClient::Claude;
        auto answer = status(tools.home(), client, fast());
        // Installed and ready are separate: a tool that fails or is signed out still counts as
        // installed.
        EXPECT_TRUE(answer.installed);
        EXPECT_EQ(answer.ready, c.ready);
        EXPECT_EQ(answer.message, c.ready ? "Connected" : "Sign in once to start summarizing.");
        auto call = tools.call(c.tool, "status");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->argv, (std::string(c.tool) == "codex" ? std::vector<std::string>{"login", "status"}
                                                              : std::vector<std::string>{"auth", "status"}));
    }
}

TEST(Status, AHangingCheckIsNotReadyAfterItsLimit) {
    FakeTools tools;
    tools.set("FAKE_STATUS_BEHAVIOUR", "hang");
    Timing timing = fast();
    timing.status_limit = 100ms;
    auto answer = status(tools.home(), AssistantClient::Claude, timing);
    // A check that ran out of time reads the same as a signed-out account; the caller gets no
    // separate timeout message.
    EXPECT_EQ(to_json(answer).dump(),
              R"({"client":"claude","installed":true,"ready":false,"message":"Sign in once to start summarizing."})");
}

// With the program gone, the message says what to install, and it differs for each client.
TEST(Status, MissingToolsAreNotInstalled) {
    FakeTools tools;
    std::filesystem::remove(tools.bin() / "codex");
    std::filesystem::remove(tools.bin() / "claude");
    EXPECT_EQ(
        to_json(status(tools.home(), AssistantClient::ChatGpt, fast())).dump(),
        R"({"client":"chatgpt","installed":false,"ready":false,"message":"Install the Codex command-line tool to connect your account."})");
    EXPECT_EQ(
        to_json(status(tools.home(), AssistantClient::Claude, fast())).dump(),
        R"({"client":"claude","installed":false,"ready":false,"message":"Install Claude Code once to connect your Claude account."})");
}

TEST(SignIn, RunsTheToolsSignInThenAsksAgain) {
    FakeTools tools;
    std::atomic<bool> exiting{false};
    std::ofstream(tools.record_dir() / "signed-out").close();
    ASSERT_TRUE(sign_in(tools.home(), AssistantClient::Claude, exiting, fast()));
    EXPECT_EQ(tools.call("claude", "login")->argv, (std::vector<std::string>{"auth", "login", "--claudeai"}));

    tools.set("FAKE_LOGIN_BEHAVIOUR", "fail");
    auto refused = sign_in(tools.home(), AssistantClient::ChatGpt, exiting, fast());
    ASSERT_FALSE(refused);
    // The tool's own failure is replaced by a fixed text.
    EXPECT_EQ(refused.error(), "Sign-in was not completed. Try Connect again when ready.");
    EXPECT_EQ(tools.call("codex", "login")->argv, std::vector<std::string>{"login"});

    std::filesystem::remove(tools.bin() / "codex");
    refused = sign_in(tools.home(), AssistantClient::ChatGpt, exiting, fast());
    ASSERT_FALSE(refused);
    // A missing tool has its own message, so the user is told to install it and not to try again.
    EXPECT_EQ(refused.error(), "Install the assistant first, then connect it here.");
}

TEST(SignIn, CancelStopsTheTool) {
    FakeTools tools;
    tools.set("FAKE_LOGIN_BEHAVIOUR", "wrapper");
    std::atomic<bool> exiting{false};
    std::thread canceler([&] {
        // Cancelling a key that nobody holds has no effect, so a cancel sent before sign_in had
        // claimed it would be lost and the wrapper would go on running.
        tools.wait_started("codex", "login");
        // The sign-in is registered under this key, "login:" and the client's name, in the same
        // registry as the other jobs.
        cancel("login:chatgpt");
    });
    auto out = sign_in(tools.home(), AssistantClient::ChatGpt, exiting, fast());
    canceler.join();
    ASSERT_FALSE(out);
    // A canceled sign-in gives the same message as a failed one, unlike a canceled run.
    EXPECT_EQ(out.error(), "Sign-in was not completed. Try Connect again when ready.");
    EXPECT_TRUE(testing::group_gone(tools.call("codex", "login")->pid));
}

}  // namespace
}  // namespace quorla::assistant_runtime

// Child processes and their pipes, with real programs.

#include "platform/child_process.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pipe_io.h"
#include "support/poll.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"

namespace quorla::platform {
namespace {

using namespace std::chrono_literals;

// The script is a single argument after -c, so arguments a test appends become $0, $1 and so on.
// Leaving no variable out passes on the whole environment, including the PATH that finds sleep and
// cat.
ChildSpec shell(std::string script) {
    ChildSpec spec;
    spec.executable = "/bin/sh";
    spec.args = {"-c", std::move(script)};
    spec.environment = environment_without({});
    return spec;
}

// Returns once every holder of the write end has closed it, so a process that keeps the pipe open
// also keeps this waiting. The stop signal is never raised here, and at most 1 MiB is kept.
std::string read_all(UniqueFd fd) {
    auto stop = StopSignal::create();
    return drain(std::move(fd), 1 << 20, *stop).bytes;
}

// try_wait has three answers: an error, no value while the child runs, or its exit. An error ends
// the polling at once and is reported as a failure. After an error or the 30 s limit the caller
// gets a default ChildExit.
ChildExit wait_exit(ChildProcess& child) {
    ChildExit exit;
    std::optional<std::string> error;
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            auto state = child.try_wait();
            if (!state) error = state.error();
            if (state && *state) exit = **state;
            return !state || state->has_value();
        },
        30s, [] { return std::string("the child still running"); }));
    if (error) ADD_FAILURE() << *error;
    return exit;
}

// Whether `pid` is gone (or only a zombie waiting for its new parent), waiting up to 2 s.
bool gone(pid_t pid) {
    return static_cast<bool>(quorla::testing::poll_until(
        [pid] {
            // A missing /proc entry means that the process has ended and been reaped.
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return true;
            // The program name stands in parentheses and may hold spaces or a ")" itself, so the
            // search is for the last one. In "12 (a) b) Z 1" the state letter is two places after
            // it.
            auto close = line.rfind(')');
            return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
        },
        2s));
}

// The shell creates the file before it writes the number, so an empty file means to try again.
// Gives 0 if no number appears within 2 s.
pid_t read_pid(const std::filesystem::path& file) {
    pid_t pid = 0;
    const bool written = quorla::testing::poll_until(
        [&] {
            std::ifstream in(file);
            return in >> pid && pid > 0;
        },
        2s);
    return written ? pid : 0;
}

TEST(ChildProcess, StartsWithDefaultSignalsAnEmptyMaskAndItsOwnGroup) {
    // The parent ignores SIGPIPE and blocks SIGUSR1, as an application thread may.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    // Ignored signals and the signal mask both survive exec, so the child would inherit them if
    // spawn did not reset them.
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

    ChildSpec spec;
    spec.executable = "/bin/cat";
    spec.args = {"/proc/self/status"};
    auto child = ChildProcess::spawn(spec);

    // Put back before the first assertion, which could leave the test early and keep the changed
    // signals for the tests that follow.
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ASSERT_TRUE(child) << child.error();
    pid_t pid = child->pid();
    // Must come before the wait: until it is reaped, even a child that has ended keeps its pid and
    // group.
    EXPECT_EQ(getpgid(pid), pid);
    std::string status = read_all(child->take_stdout());
    EXPECT_TRUE(wait_exit(*child).success());
    EXPECT_NE(status.find("SigIgn:\t0000000000000000\n"), std::string::npos) << status;
    EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
}

TEST(ChildProcess, RunsByPathWithTheGivenEnvironmentFolderAndArguments) {
    testing::TempDir dir;
    ChildSpec spec = shell("pwd; printf '%s|' \"$@\"; echo; echo \"${KEEP-unset} ${DROPPED-unset}\"");
    // "name" becomes $0 and the other three become "$@". Each is printed with a bar after it,
    // giving "$(touch x)||-n|": the empty argument survives and the substitution stays text.
    spec.args.insert(spec.args.end(), {"name", "$(touch x)", "", "-n"});
    spec.working_dir = dir.path();
    spec.environment = {"KEEP=kept"};
    auto child = ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << child.error();
    std::string out = read_all(child->take_stdout());
    EXPECT_TRUE(wait_exit(*child).success());
    EXPECT_EQ(out, dir.path().string() + "\n$(touch x)||-n|\nkept unset\n");
    // Had a shell evaluated the argument, touch would have left this file in the working folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(ChildProcess, EnvironmentWithoutDropsOnlyTheNamedVariables) {
    setenv("QUORLA_CHILD_TEST_A", "a", 1);
    // This name begins with the dropped one, so matching by prefix would wrongly remove it too.
    setenv("QUORLA_CHILD_TEST_AB", "ab", 1);
    auto env = environment_without(std::vector<std::string_view>{"QUORLA_CHILD_TEST_A"});
    unsetenv("QUORLA_CHILD_TEST_A");
    unsetenv("QUORLA_CHILD_TEST_AB");
    EXPECT_EQ(std::count(env.begin(), env.end(), "QUORLA_CHILD_TEST_A=a"), 0);
    EXPECT_EQ(std::count(env.begin(), env.end(), "QUORLA_CHILD_TEST_AB=ab"), 1);
}

TEST(ChildProcess, ProgramsThatCannotRunFailToStart) {
    testing::TempDir dir;
    std::ofstream(dir / "plain") << "#!/bin/sh\n";
    // A missing file, a folder and a script without the execute bit. The error has to come from
    // spawn itself, not from a child that starts and then fails.
    for (auto path : {dir / "missing", dir.path(), dir / "plain"}) {
        SCOPED_TRACE(path);
        ChildSpec spec;
        spec.executable = path;
        auto child = ChildProcess::spawn(spec);
        ASSERT_FALSE(child);
        EXPECT_FALSE(child.error().empty());
    }
}

TEST(ChildProcess, StopEndsTheWholeGroupAndReaps) {
    // A wrapper whose own child holds standard output, as npm's launchers do.
    auto child = ChildProcess::spawn(shell("sleep 30 & echo $!; wait"));
    ASSERT_TRUE(child) << child.error();
    UniqueFd out = child->take_stdout();
    char buffer[32] = {};
    // Waiting for the printed pid makes sure the grandchild exists before the stop. The buffer is
    // zeroed and one byte is held back, so atoi finds a terminator.
    ASSERT_GT(::read(out.get(), buffer, sizeof buffer - 1), 0);
    pid_t grandchild = std::atoi(buffer);
    ASSERT_GT(grandchild, 0);
    pid_t pid = child->pid();

    // The grandchild is not a direct child, so ending it depends on the stop reaching the whole
    // process group.
    child->stop();
    EXPECT_TRUE(child->reaped());
    EXPECT_TRUE(gone(grandchild));
    EXPECT_TRUE(gone(pid));
    // Nothing holds the pipe any more: it reaches its end at once.
    EXPECT_EQ(read_all(std::move(out)), "");
}

// The end of the process ends the groups of the children it must, while their own threads poll
// them, starts no child after, and leaves alone a child that is to outlive the program.
TEST(ChildProcess, EndChildrenEndsEveryGroupButALaunchersAndStartsNoneAfter) {
    auto polled = ChildProcess::spawn(shell("sleep 30 & echo $!; wait"));
    ASSERT_TRUE(polled) << polled.error();
    UniqueFd out = polled->take_stdout();
    char buffer[32] = {};
    ASSERT_GT(::read(out.get(), buffer, sizeof buffer - 1), 0);
    const pid_t grandchild = std::atoi(buffer);
    // Long enough to outlast the wait below for it to go, however far a slow build stretches it.
    auto launched_spec = shell("sleep 600");
    // Takes this child out of end_children and out of the count below, which is 1 although two
    // children run.
    launched_spec.ends_with_program = false;
    auto launched = ChildProcess::spawn(launched_spec);
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(live_children(), 1u);

    std::atomic<bool> polling{true};
    std::optional<ChildExit> seen;
    // Polls as an owning thread would while the main thread ends the children. seen is written
    // here and read after the join, so it needs no lock.
    std::thread poller([&] {
        while (polling) {
            auto state = polled->try_wait();
            if (!state || *state) {
                if (state) seen = **state;
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    end_children();
    // The join comes before the flag is cleared: otherwise the poller could leave its loop without
    // having seen the child end.
    poller.join();
    polling = false;
    EXPECT_TRUE(gone(grandchild));
    ASSERT_TRUE(seen) << "the child's own poll did not see it end";
    EXPECT_FALSE(seen->success());
    EXPECT_EQ(live_children(), 0u);
    // Waits the full 2 s of gone, as the child is expected to be still there.
    EXPECT_FALSE(gone(launched->pid())) << "the launcher's child was ended";
    EXPECT_FALSE(ChildProcess::spawn(shell("true"))) << "a child started after the end";
    // The ban on new children holds for the whole process, so it has to be lifted for later tests
    // too.
    allow_children_again();
    auto again = ChildProcess::spawn(shell("exit 0"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(wait_exit(*again).success());
    // end_children left this one running, so the test has to end it.
    launched->stop();
}

TEST(ChildProcess, TwoChildrenNeverHoldEachOthersPipes) {
    auto first = ChildProcess::spawn(shell("cat"));
    ASSERT_TRUE(first);
    // Started while this process still holds the first child's pipe ends. An inherited copy of the
    // input's write end would keep cat from seeing its end until the sleep is over.
    auto second = ChildProcess::spawn(shell("sleep 30"));
    ASSERT_TRUE(second);
    // Closing the first child's input ends it although the second still runs.
    first->take_stdin().reset();
    EXPECT_EQ(read_all(first->take_stdout()), "");
    EXPECT_TRUE(wait_exit(*first).success());
    second->stop();
}

TEST(PipeIo, DrainKeepsTheCapAndReadsToTheEnd) {
    auto child = ChildProcess::spawn(shell("head -c 2097152 /dev/zero; echo done >&2"));
    ASSERT_TRUE(child);
    auto stop = StopSignal::create();
    // The child writes 2 MiB, twice the cap. drain has to keep reading and discard the rest, or
    // head would block on a full pipe and never reach the echo.
    Drained out = drain(child->take_stdout(), 1048576, *stop);
    // "done" and its newline are 5 bytes, so a cap of 3 keeps "don" and marks the result as cut.
    Drained err = drain(child->take_stderr(), 3, *stop);
    EXPECT_TRUE(wait_exit(*child).success());
    EXPECT_EQ(out.bytes.size(), 1048576u);
    EXPECT_TRUE(out.truncated);
    EXPECT_EQ(err.bytes, "don");
    EXPECT_TRUE(err.truncated);
}

TEST(PipeIo, WritingToAChildThatLeftFailsWithoutEndingTheProcess) {
    // The test process does not ignore SIGPIPE: the writer must keep it off by itself.
    auto child = ChildProcess::spawn(shell("exit 0"));
    ASSERT_TRUE(child);
    EXPECT_TRUE(wait_exit(*child).success());
    auto stop = StopSignal::create();
    // The child has already been reaped, so the pipe has no reader left and the write fails
    // whatever its size.
    auto written = write_all(child->take_stdin(), std::string(256000, 'x'), *stop);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Broken pipe");
}

TEST(PipeIo, ThreadsHeldOpenByAnEscapedProcessStopAfterTheGrace) {
    testing::TempDir dir;
    // The script's setsid puts a process in a new session, out of the child's group, with the
    // child's input and output still open. It writes its pid here, and exec keeps that pid for the
    // sleep, so the test can kill it at the end.
    auto pid_file = dir / "escaped.pid";
    // An asynchronous command's input is the null device unless redirected from a saved copy.
    auto child = ChildProcess::spawn(shell("exec 3<&0; setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' " +
                                           pid_file.string() + " <&3 3<&- & exec 3<&-; echo started"));
    ASSERT_TRUE(child);
    pid_t escaped = read_pid(pid_file);
    ASSERT_GT(escaped, 0);

    auto threads = PipeThreads::create();
    ASSERT_TRUE(threads);
    // Filled in by the threads below and read after join has returned.
    Drained out;
    Status written;
    (*threads)->start([&, fd = std::make_shared<UniqueFd>(child->take_stdout())](const StopSignal& stop) {
        out = drain(std::move(*fd), 100, stop);
    });
    (*threads)->start([&, fd = std::make_shared<UniqueFd>(child->take_stdin())](const StopSignal& stop) {
        // The sleep never reads its input and 1 MiB is more than a pipe holds by default, so this
        // write blocks until it is stopped.
        written = write_all(std::move(*fd), std::string(1 << 20, 'x'), stop);
    });
    EXPECT_TRUE(wait_exit(*child).success());
    auto start = std::chrono::steady_clock::now();
    // False tells that the threads did not finish within the grace and had to be stopped.
    EXPECT_FALSE((*threads)->join(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // What was read before the stop is kept.
    EXPECT_EQ(out.bytes, "started\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "stopped");
    ::kill(escaped, SIGKILL);
}

TEST(PipeIo, ThreadsThatEndByThemselvesAreJoinedWithinTheGrace) {
    auto child = ChildProcess::spawn(shell("cat"));
    ASSERT_TRUE(child);
    auto threads = PipeThreads::create();
    ASSERT_TRUE(threads);
    Drained out;
    Status written;
    (*threads)->start([&, fd = std::make_shared<UniqueFd>(child->take_stdout())](const StopSignal& stop) {
        out = drain(std::move(*fd), 1 << 20, stop);
    });
    (*threads)->start([&, fd = std::make_shared<UniqueFd>(child->take_stdin())](const StopSignal& stop) {
        // write_all owns the descriptor and closes it when done; that gives cat its end of input,
        // without which neither the child nor the reading thread would finish.
        written = write_all(std::move(*fd), "prompt", stop);
    });
    EXPECT_TRUE(wait_exit(*child).success());
    EXPECT_TRUE((*threads)->join(5s));
    EXPECT_TRUE(written);
    EXPECT_EQ(out.bytes, "prompt");
}

}  // namespace
}  // namespace quorla::platform

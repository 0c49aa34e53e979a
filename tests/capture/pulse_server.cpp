/*
 * Runs a private PulseAudio server for tests and drives it through child processes. A child is
 * spawned with its output discarded, then polled until it exits or is killed at a deadline, so its
 * pid is reaped before the handle lets go of it. Starting the server points this process's PULSE_*
 * variables at a per-server folder, launches the daemon and retries a client command until it
 * answers. Later client commands find the server through those same variables, which are
 * process-wide, so a second live server would redirect the first one's clients.
 */
#include "pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "support/sanitizer.h"

extern char** environ;

namespace quorla::capture::testing {

using namespace std::chrono_literals;

// The pointer arrays borrow from argv and env, which must outlive the posix_spawnp call. Entries
// in env override inherited variables of the same name.
Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view current(*entry);
        // Keeping the '=' makes the match exact: "HOME=/root" yields "HOME=", which matches
        // "HOME=/tmp/x" but not "HOMEDIR=/x".
        const auto name = current.substr(0, current.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : env) replaced = replaced || std::string_view(extra).starts_with(name);
        if (!replaced) environment.push_back(*entry);
    }
    for (const auto& extra : env) environment.push_back(const_cast<char*>(extra.c_str()));
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Actions run in the child in the order added, so stdout must be /dev/null before stderr is
    // duplicated from it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so strerror takes rc and not errno.
    if (rc != 0) return fail("could not start " + argv[0] + ": " + std::strerror(rc));
    return ChildProcess(pid);
}

// The source is left with -1, so its destructor neither waits for nor kills the child that now
// belongs here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) (void)wait(5s);
}

void ChildProcess::terminate() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    (void)wait(5s);
}

// Polls without blocking, so the deadline can be enforced. Every way out of the loop resets m_pid,
// since a reaped pid may be reused by the system; a second call returns "no process".
Result<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (m_pid <= 0) return fail("no process");
    const auto deadline = std::chrono::steady_clock::now() + quorla::testing::hang_guard(limit);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) break;
        if (done < 0) {
            m_pid = -1;
            return fail("lost the process");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait just collects the child and leaves
            // no zombie.
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            return fail("timed out");
        }
        std::this_thread::sleep_for(10ms);
    }
    m_pid = -1;
    // Death by signal follows the shell convention: SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Status run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    TRY_ASSIGN(auto child, ChildProcess::spawn(argv));
    auto status = child.wait(limit);
    if (!status) return fail(argv[0] + ": " + status.error());
    if (*status != 0) return fail(argv[0] + " exited with " + std::to_string(*status));
    return {};
}

Result<std::unique_ptr<PulseServer>> PulseServer::start() {
    std::unique_ptr<PulseServer> server(new PulseServer());
    const auto runtime = server->folder() / "runtime";
    std::filesystem::create_directories(runtime);
    const std::string socket = (runtime / "native").string();
    server->m_address = "unix:" + socket;

    // Everything the server writes stays in the folder; nothing reaches the user's instance.
    setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    setenv("PULSE_STATE_PATH", (server->folder() / "state").c_str(), 1);
    setenv("PULSE_SERVER", server->m_address.c_str(), 1);
    // Clients would otherwise create a cookie in the user's home.
    setenv("PULSE_COOKIE", (server->folder() / "cookie").c_str(), 1);
    const std::string home = server->folder().string();
    const std::string log = (server->folder() / "server.log").string();
    // Tests run as root: --system=false keeps it a per-user server despite that.
    TRY_ASSIGN(auto process, ChildProcess::spawn({
                                 "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--system=false",
                                 "--use-pid-file=false", "--log-target=file:" + log,
                                 "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                                 "-L", "module-null-sink sink_name=quorla_test_sink "
                                       "sink_properties=device.description=Test_Speakers",
                             },
                             {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + home}));
    // Ownership moves to the server before polling, so a timeout return stops the daemon through
    // the destructor.
    server->m_process = std::make_unique<ChildProcess>(std::move(process));

    const auto deadline = std::chrono::steady_clock::now() + quorla::testing::hang_guard(10s);
    // A successful spawn doesn't mean the socket is accepting clients yet, so "pactl info" serves
    // as the readiness probe.
    while (!server->pactl({"info"})) {
        if (std::chrono::steady_clock::now() >= deadline) return fail("the test sound server did not come up");
        std::this_thread::sleep_for(50ms);
    }
    return server;
}

PulseServer::~PulseServer() {
    // Null when the spawn in start() failed; the variables were already set by then and still need
    // clearing.
    if (m_process) m_process->terminate();
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_RUNTIME_PATH");
    unsetenv("PULSE_STATE_PATH");
    unsetenv("PULSE_COOKIE");
}

Status PulseServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, 5s);
}

}  // namespace quorla::capture::testing

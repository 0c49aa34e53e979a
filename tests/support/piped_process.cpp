/*
 * Starts a child on three pipes and moves bytes between it and the test under time limits. start()
 * builds the process; read_line(), finish() and run() all draw output through pump(), which
 * appends to one text buffer per stream and sets a descriptor to -1 at its end. Those -1 values
 * are the shared sign that a stream is finished, and a process id of -1 means the child has been
 * reaped.
 */
#include "support/piped_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include "support/sanitizer.h"

extern char** environ;

namespace quorla::testing {

namespace {

struct IgnoreSigpipe {
    // Runs during static initialization and changes the signal for the whole test process, not
    // just for writes made here.
    IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }
};
const IgnoreSigpipe g_ignore_sigpipe;

// Resetting to -1 makes a second call harmless and marks the stream as ended for pump() and its
// callers.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Result<std::unique_ptr<PipedProcess>> PipedProcess::start(const std::vector<std::string>& argv, Options options) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's pipe ends out of the child. A child that inherited the
    // writing end of its own input would not see end of file when the test closes its copy. The
    // dup2 actions below give the child descriptors 0, 1 and 2 without that flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Applied after the inherited entries so that the options win; the map leaves one entry per
    // name.
    for (const auto& [k, v] : options.environment) env[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // Pointers are taken once env_text is complete, since growing the vector could move the
    // strings they point into.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child starts with every signal at its default, as a client would start it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE, which this process ignores, has to
    // be put back explicitly.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // args[0] is used as a path with no PATH search, so `argv` must start with a full or relative
    // path. The error comes back as the return value, not in errno.
    const int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return fail(std::string("posix_spawn: ") + std::strerror(spawned));
    }
    std::unique_ptr<PipedProcess> process(new PipedProcess());
    process->m_pid = pid;
    process->m_in = in[1];
    process->m_out = out[0];
    process->m_err = err[0];
    // With the reading end gone, the child's writes to standard output meet a broken pipe.
    // read_line() then returns none.
    if (options.close_output) close_fd(process->m_out);
    return process;
}

PipedProcess::~PipedProcess() {
    close_input();
    // finish() sets the id to -1 after reaping, so a process that has since been given the same id
    // is not killed.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    close_fd(m_out);
    close_fd(m_err);
}

void PipedProcess::close_input() { close_fd(m_in); }

Status PipedProcess::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(m_in, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("write: ") + std::strerror(errno));
        }
        // A pipe may accept part of the bytes; the loop goes on with the rest and blocks while the
        // pipe is full.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

bool PipedProcess::pump(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (m_out < 0 && m_err < 0) return false;
    const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
    // A time-out or an interrupted poll is not the end of output; callers check their own deadline
    // and call again.
    if (ready <= 0) return true;
    int* ends[2] = {&m_out, &m_err};
    std::string* texts[2] = {&m_out_text, &m_err_text};
    for (int i = 0; i < 2; ++i) {
        // poll() skips negative descriptors, so one closed stream does not disturb the other. A
        // closed pipe with nothing left may report POLLHUP without POLLIN, and the read must still
        // happen to get the 0 that marks the end.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) texts[i]->append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR) close_fd(*ends[i]);
    }
    return true;
}

std::optional<std::string> PipedProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + hang_guard(timeout);
    for (;;) {
        // The buffer is searched before waiting because one read can bring several lines. From
        // "ab\ncd" this returns "ab" and keeps "cd" for a later call or for finish().
        if (auto feed = m_out_text.find('\n'); feed != std::string::npos) {
            std::string line = m_out_text.substr(0, feed);
            m_out_text.erase(0, feed + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0) return std::nullopt;
        pump(left);
    }
}

Result<PipedProcess::Finished> PipedProcess::finish(std::chrono::milliseconds timeout) {
    close_input();
    const auto deadline = std::chrono::steady_clock::now() + hang_guard(timeout);
    // Both outputs are drained before the child is waited for; a child blocked on a full pipe
    // could not exit.
    while (m_out >= 0 || m_err >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("the child did not finish in time");
        pump(left);
    }
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    Finished finished;
    // Exit code 3 gives 3; death by SIGKILL, signal 9, gives -9.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    finished.out = std::move(m_out_text);
    finished.err = std::move(m_err_text);
    return finished;
}

// Input is written on a second thread while this one drains the outputs. On a single thread, a
// child that fills its output pipe before reading all its input would leave both sides blocked.
// m_in is -1 from the hand-over on, so finish() and the destructor do not close the writer's
// descriptor again.
Result<PipedProcess::Finished> PipedProcess::run(const std::vector<std::string>& argv, std::string input,
                                                 Options options, std::chrono::milliseconds timeout) {
    TRY_ASSIGN(auto process, start(argv, std::move(options)));
    // The writer owns the input from here and closes it when done or when the child is gone.
    const int in = std::exchange(process->m_in, -1);
    std::thread writer([in, bytes = std::move(input)] {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t put = ::write(in, rest.data(), rest.size());
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(put));
        }
        ::close(in);
    });
    const auto deadline = std::chrono::steady_clock::now() + hang_guard(timeout);
    while ((process->m_out >= 0 || process->m_err >= 0) && std::chrono::steady_clock::now() < deadline)
        process->pump(std::chrono::milliseconds(50));
    if (process->m_out >= 0 || process->m_err >= 0) {
        ::kill(process->m_pid, SIGKILL);  // frees a writer blocked on a child that hangs
        // A std::thread destroyed while still joinable terminates the program, so the early return
        // has to join too.
        writer.join();
        return fail("the child did not finish in time");
    }
    writer.join();
    // Both outputs are at their end here, so this just reaps the child and gathers the texts.
    return process->finish(timeout);
}

}  // namespace quorla::testing

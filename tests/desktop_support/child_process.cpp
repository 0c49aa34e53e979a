/*
 * Runs a program as a child process and collects its standard output and error in memory. start()
 * connects two pipes, and drain() moves whatever they hold into the text buffers; waiting and
 * reading the output both go through it. The exit status is collected once and kept in m_status,
 * which also stops later signals, because the system may reuse a collected pid.
 */
#include "desktop_support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace quorla::testing {

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::vector<std::string>& argv,
                                                          const std::map<std::string, std::string>& environment) {
    // A map keeps one value per name, so the caller's entries replace inherited ones. Splitting at
    // the first equals sign turns "A=b=c" into the name A and the value "b=c".
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : merged) env_texts.push_back(name + "=" + value);
    std::vector<char*> env_pointers;
    // These pointers refer into env_texts, so they are taken only after it has stopped growing.
    // Everything is built before fork(), as a child forked from a threaded process must not rely
    // on the allocator.
    for (auto& text : env_texts) env_pointers.push_back(text.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& arg : args) arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2() makes
    // lack that flag and stay open as its output and error.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    pid_t pid = fork();
    if (pid < 0) return fail(std::strerror(errno));
    if (pid == 0) {
        // A test process that dies without its destructors must not leave servers behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // The test may block signals in its threads; the child starts with none blocked.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // execve() does not search PATH, so the first argument must be a usable path. It returns
        // only on failure, which the parent sees as exit status 127, not as an error from start().
        execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        // _exit() skips the exit handlers and buffered output inherited from the test process.
        _exit(127);
    }
    // While the parent held a write end, the read end could never report end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
    child->m_pid = pid;
    child->m_out = out_pipe[0];
    child->m_err = err_pipe[0];
    return child;
}

ChildProcess::~ChildProcess() {
    // Until it is waited for, an ended child keeps its pid, so this cannot hit an unrelated
    // process.
    if (!m_status && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
}

void ChildProcess::signal(int signal_number) const {
    if (!m_status && m_pid > 0) ::kill(m_pid, signal_number);
}

void ChildProcess::drain(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    // Only this poll waits; the loop below takes what is ready and returns.
    if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) return;
    char buffer[4096];
    for (auto [fd, text] : {std::pair{m_out, &m_out_text}, std::pair{m_err, &m_err_text}}) {
        pollfd single{fd, POLLIN, 0};
        while (poll(&single, 1, 0) > 0 && (single.revents & (POLLIN | POLLHUP))) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            // Zero means end of file: a hung-up pipe keeps polling as ready, so the loop must end
            // here.
            if (n <= 0) break;
            text->append(buffer, static_cast<std::size_t>(n));
        }
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status) {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // An exit code stays as it is and a signal becomes negative: exit 3 gives 3, SIGKILL
            // gives -9.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        // The child keeps running after a timeout, so the caller can wait again.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Emptying the pipes while waiting matters: a child that fills one would block in its
        // write and never exit.
        drain(std::chrono::milliseconds(20));
    }
    // Picks up what the child wrote just before it ended.
    drain(std::chrono::milliseconds(0));
    return m_status;
}

std::string ChildProcess::out() {
    drain(std::chrono::milliseconds(0));
    return m_out_text;
}

std::string ChildProcess::err() {
    drain(std::chrono::milliseconds(0));
    return m_err_text;
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain(std::chrono::milliseconds(20));
        // Searches all output so far, so text that came earlier or was split between reads is
        // found.
        if (m_out_text.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        int status = 0;
        if (!m_status && waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (m_status) {
            // The last output may have arrived between the drain above and the exit, so it is read
            // before giving the answer.
            drain(std::chrono::milliseconds(0));
            return m_out_text.find(text) != std::string::npos;
        }
    }
}

std::vector<pid_t> ChildProcess::children() const {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Entries of /proc named only with digits are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...: the command may hold blanks and parentheses.
        auto close = text.rfind(')');
        // A process that ended during the scan leaves the text empty and is skipped.
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        // For "42 (a) b) S 7" the scan starts after the last parenthesis and reads state S and
        // parent 7. Only direct children match, not their descendants.
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == m_pid)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

}  // namespace quorla::testing

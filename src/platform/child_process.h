#pragma once
// Child processes of outside programs (the assistant tools, the program itself in bridge mode).
//
// A child is started with posix_spawn from an argument vector, never through a shell and never
// searched for in PATH. It leads a process group of its own, so that stopping it also ends the
// processes it started (a wrapper script and the program it runs). It starts with every signal
// at its default action and nothing blocked: an ignored signal (the application ignores
// SIGPIPE) would otherwise survive exec. Its pipes come from pipe2(O_CLOEXEC), so a child
// started at the same time by another thread never inherits this child's pipe ends.
//
// Threading: one ChildProcess is used by one thread at a time. Starting children from several
// threads at once is safe.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace quorla::platform {

// Where one standard stream of the child goes.
enum class ChildStream {
    Pipe,     // a pipe whose other end the parent takes
    Null,     // the null device
    Inherit,  // the parent's own stream
};

struct ChildSpec {
    std::filesystem::path executable;  // run by this path as given
    std::vector<std::string> args;     // the arguments after the program name
    // The whole environment of the child, as "NAME=value" entries.
    std::vector<std::string> environment;
    // The child's working folder; the parent's when unset.
    std::optional<std::filesystem::path> working_dir;
    ChildStream stdin_stream = ChildStream::Pipe;
    ChildStream stdout_stream = ChildStream::Pipe;
    ChildStream stderr_stream = ChildStream::Pipe;
    // Ended by end_children when the program ends. Off only for a launcher whose program must
    // outlive this one (the desktop's own launch of another application).
    bool ends_with_program = true;
};

// This process's environment without the variables named in `removed`.
std::vector<std::string> environment_without(std::span<const std::string_view> removed);

// How a child ended.
struct ChildExit {
    bool exited = false;  // ended by exit(); otherwise by a signal
    int code = 0;         // the exit code, or the signal number
    bool success() const { return exited && code == 0; }
};

// At the end of the process: kills the group of every child not reaped yet that ends with the
// program, reaps them, and refuses to start any child from then on. Safe against the children's
// own threads polling or stopping them at the same time.
void end_children() noexcept;

// Lets children start again after end_children; only tests continue after it.
void allow_children_again() noexcept;

// How many children that end with the program are running now.
std::size_t live_children();

class ChildProcess {
public:
    // Starts the child. Fails with the system's text when the program cannot be run (missing,
    // not executable, a folder) or a pipe cannot be made.
    static Result<ChildProcess> spawn(const ChildSpec& spec);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Stops a child that was not reaped yet.
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // The parent's ends of the piped streams (empty for a stream that is not piped, or once
    // taken).
    UniqueFd take_stdin() { return std::move(m_stdin); }
    UniqueFd take_stdout() { return std::move(m_stdout); }
    UniqueFd take_stderr() { return std::move(m_stderr); }

    // Asks, without blocking, whether the child has ended; reaps it when it has. Nothing while
    // it runs; the system's text when the question itself fails.
    Result<std::optional<ChildExit>> try_wait();
    // Kills the child's whole process group and waits for the child to end. Errors of either
    // step are ignored: afterwards the child is gone. Does nothing once the child was reaped.
    void stop() noexcept;
    bool reaped() const { return m_pid <= 0; }

private:
    ChildProcess() = default;

    pid_t m_pid = -1;        // -1 once reaped
    bool m_tracked = false;  // registered for end_children
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
};

}  // namespace quorla::platform

#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>

extern char** environ;

namespace quorla::platform {

namespace {

// Frees the spawn attributes and file actions on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool attr_ready = false;
    bool actions_ready = false;

    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attr_ready) posix_spawnattr_destroy(&attr);
    }
};

std::string error_text(int error) { return std::system_category().message(error); }

// The children that end with the program. Every wait and kill of such a child happens under
// the mutex, so that the end of the process and a child's own thread never reap one pid twice
// (a reaped pid may be reused).
struct LiveChildren {
    std::mutex mutex;
    std::unordered_set<pid_t> pids;  // started, not reaped
    bool ending = false;
};

LiveChildren& live() {
    static LiveChildren* instance = new LiveChildren;  // used until the very end: never destroyed
    return *instance;
}

void kill_group(pid_t pid) {
    // The child leads its group, whose id is its pid; the id stays reserved until it is reaped.
    (void)::kill(-pid, SIGKILL);
    (void)::kill(pid, SIGKILL);
}

void reap(pid_t pid) {
    pid_t r;
    do {
        r = ::waitpid(pid, nullptr, 0);
    } while (r < 0 && errno == EINTR);
}

// Connects `target` (0, 1 or 2) in the child as `how` says; for a pipe, keeps the parent's end.
Status connect_stream(posix_spawn_file_actions_t& actions, int target, ChildStream how, UniqueFd& parent_end,
                      UniqueFd& child_end) {
    switch (how) {
        case ChildStream::Inherit: return {};
        case ChildStream::Null: {
            int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
            if (int r = posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0); r != 0)
                return fail(error_text(r));
            return {};
        }
        case ChildStream::Pipe: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text());
            UniqueFd read_end(fds[0]);
            UniqueFd write_end(fds[1]);
            bool child_reads = target == STDIN_FILENO;
            child_end = std::move(child_reads ? read_end : write_end);
            parent_end = std::move(child_reads ? write_end : read_end);
            // dup2 onto 0, 1 or 2 clears close-on-exec on the child's copy only.
            if (int r = posix_spawn_file_actions_adddup2(&actions, child_end.get(), target); r != 0)
                return fail(error_text(r));
            return {};
        }
    }
    return {};
}

std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& item : items) out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::vector<std::string> environment_without(std::span<const std::string_view> removed) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view item(*entry);
        std::string_view name = item.substr(0, item.find('='));
        bool drop = false;
        for (auto name_removed : removed) drop = drop || name == name_removed;
        if (!drop) out.emplace_back(item);
    }
    return out;
}

Result<ChildProcess> ChildProcess::spawn(const ChildSpec& spec) {
    SpawnSetup setup;
    if (int r = posix_spawnattr_init(&setup.attr); r != 0) return fail(error_text(r));
    setup.attr_ready = true;
    if (int r = posix_spawn_file_actions_init(&setup.actions); r != 0) return fail(error_text(r));
    setup.actions_ready = true;

    // Every bit by hand: glibc's sigfillset leaves out its two internal signals, which its
    // posix_spawn then sets to ignored in the child, and an ignore survives exec.
    sigset_t all_default;
    std::memset(&all_default, 0xff, sizeof all_default);
    sigset_t none_blocked;
    sigemptyset(&none_blocked);
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (int r = posix_spawnattr_setflags(&setup.attr, flags); r != 0) return fail(error_text(r));
    if (int r = posix_spawnattr_setpgroup(&setup.attr, 0); r != 0) return fail(error_text(r));
    if (int r = posix_spawnattr_setsigdefault(&setup.attr, &all_default); r != 0) return fail(error_text(r));
    if (int r = posix_spawnattr_setsigmask(&setup.attr, &none_blocked); r != 0) return fail(error_text(r));

    ChildProcess child;
    UniqueFd child_ends[3];
    TRY(connect_stream(setup.actions, STDIN_FILENO, spec.stdin_stream, child.m_stdin, child_ends[0]));
    TRY(connect_stream(setup.actions, STDOUT_FILENO, spec.stdout_stream, child.m_stdout, child_ends[1]));
    TRY(connect_stream(setup.actions, STDERR_FILENO, spec.stderr_stream, child.m_stderr, child_ends[2]));
    if (spec.working_dir) {
        if (int r = posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir->c_str()); r != 0)
            return fail(error_text(r));
    }

    std::vector<std::string> argv_items;
    argv_items.push_back(spec.executable.string());
    argv_items.insert(argv_items.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> env_items = spec.environment;
    auto argv = pointers(argv_items);
    auto envp = pointers(env_items);

    pid_t pid = -1;
    std::unique_lock lock(live().mutex, std::defer_lock);
    if (spec.ends_with_program) {
        // Started and registered in one step: the end of the process sees every child it must end.
        lock.lock();
        if (live().ending) return fail("the program is ending");
    }
    int r = posix_spawn(&pid, spec.executable.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (r != 0) return fail(error_text(r));
    child.m_pid = pid;
    child.m_tracked = spec.ends_with_program;
    if (child.m_tracked) live().pids.insert(pid);
    return child;  // the child's ends close here, in the parent only
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_tracked(other.m_tracked),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_tracked = other.m_tracked;
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
    }
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

Result<std::optional<ChildExit>> ChildProcess::try_wait() {
    if (m_pid <= 0) return fail("the process was already reaped");
    std::unique_lock lock(live().mutex, std::defer_lock);
    if (m_tracked) {
        lock.lock();
        if (!live().pids.contains(m_pid)) {
            // The end of the process killed and reaped it.
            m_pid = -1;
            return std::optional<ChildExit>(ChildExit{false, SIGKILL});
        }
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(errno_text());
    if (r == 0) return std::optional<ChildExit>();
    if (m_tracked) live().pids.erase(m_pid);
    m_pid = -1;
    if (WIFEXITED(status)) return std::optional<ChildExit>(ChildExit{true, WEXITSTATUS(status)});
    return std::optional<ChildExit>(ChildExit{false, WIFSIGNALED(status) ? WTERMSIG(status) : 0});
}

void ChildProcess::stop() noexcept {
    if (m_pid <= 0) return;
    std::unique_lock lock(live().mutex, std::defer_lock);
    if (m_tracked) {
        lock.lock();
        if (!live().pids.erase(m_pid)) {
            m_pid = -1;  // already ended by the end of the process
            return;
        }
    }
    kill_group(m_pid);
    reap(m_pid);
    m_pid = -1;
}

void end_children() noexcept {
    std::lock_guard lock(live().mutex);
    live().ending = true;
    for (pid_t pid : live().pids) kill_group(pid);
    for (pid_t pid : live().pids) reap(pid);
    live().pids.clear();
}

void allow_children_again() noexcept {
    std::lock_guard lock(live().mutex);
    live().ending = false;
}

std::size_t live_children() {
    std::lock_guard lock(live().mutex);
    return live().pids.size();
}

}  // namespace quorla::platform

/*
 * Runs a private PulseAudio or PipeWire session as child processes and steers it through pactl.
 * Starting prepares the folder and the environment, launches the daemons in order of dependence
 * and polls until the server answers; stopping terminates them in reverse. pactl finds the server
 * through PULSE_SERVER in this process's environment, so that variable has to be set before the
 * first call, and one server at a time can be in use. Changes that the server applies late are
 * followed by polling what it reports, as pactl's success does not prove that they have landed.
 */
#include "support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "support/piped_process.h"
#include "support/poll.h"
#include "support/sanitizer.h"

extern char** environ;

namespace quorla::capture::testing {

using namespace std::chrono_literals;

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                         const std::filesystem::path& log) {
    // The pointer arrays borrow the strings of `argv`, `env` and `environ`, which have to stay
    // unchanged until posix_spawnp returns; the child then has its own copy. `argv` must hold at
    // least the program's name.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view current(*entry);
        // The name keeps its '=' so that it matches whole names: "PULSE_SERVER=a" gives
        // "PULSE_SERVER=", which the extra "PULSE_SERVER=b" replaces and "PULSE_SERVER_X=b" does
        // not.
        const auto name = current.substr(0, current.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : env) replaced = replaced || std::string_view(extra).starts_with(name);
        if (!replaced) environment.push_back(*entry);
    }
    for (const auto& extra : env) environment.push_back(const_cast<char*>(extra.c_str()));
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = log.empty() ? std::string("/dev/null") : log.string();
    // Appending keeps the log of an earlier start when the server is started again in the same
    // folder. Stderr is duplicated from stdout after this open, so both end up in the one file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // The program is looked up in PATH. The error number is the return value, not errno, which is
    // why strerror gets `rc`.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail("could not start " + argv[0] + ": " + std::strerror(rc));
    return ChildProcess(pid);
}

// The source is left with -1, so its destructor does not wait for, or kill, the process that now
// belongs to this object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) (void)wait(5s);
}

void ChildProcess::terminate() {
    // The check also guards the signal: kill with -1 would reach every process that the test may
    // signal.
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    (void)wait(5s);
}

// Asks without blocking and reaps the process when it has ended. The status is therefore given
// once: afterwards m_pid is -1 and a further call returns none, as it does while the process runs.
std::optional<int> ChildProcess::exit_status() {
    if (m_pid <= 0) return std::nullopt;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) != m_pid) return std::nullopt;
    m_pid = -1;
    // Death by a signal is reported the shell's way: SIGKILL, number 9, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (m_pid <= 0) return fail("no process");
    int status = 0;
    pid_t done = 0;
    // waitpid gives 0 while the process runs, its id once it has ended and -1 on an error; the
    // last two both end the polling, and `done` tells them apart below.
    if (!quorla::testing::poll_until([&] { return (done = waitpid(m_pid, &status, WNOHANG)) != 0; }, limit)) {
        kill(m_pid, SIGKILL);
        // After SIGKILL a blocking wait reaps the process, so no zombie stays behind. Clearing
        // m_pid keeps a later call from signalling an id that the system may have given to another
        // process.
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return fail("timed out");
    }
    m_pid = -1;
    if (done < 0) return fail("lost the process");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// No log is passed to spawn, so the command's output is discarded and an error names just its exit
// status. Where the command's own message matters, pactl_output includes it.
Status run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    TRY_ASSIGN(auto child, ChildProcess::spawn(argv));
    auto status = child.wait(limit);
    if (!status) return fail(argv[0] + ": " + status.error());
    if (*status != 0) return fail(argv[0] + " exited with " + std::to_string(*status));
    return {};
}

std::string_view name_of(SoundServerKind kind) { return kind == SoundServerKind::PipeWire ? "PipeWire" : "PulseAudio"; }

namespace {

// The default `master` of add_microphone spells this name out with ".monitor" added, so the two
// have to change together.
constexpr char kTestSink[] = "quorla_test_sink";

// Waits until `ready` holds, asking every 10 ms (most asks run a program); `what` names the wait
// in the error.
template <class Ready>
Status wait_for(Ready&& ready, std::chrono::milliseconds limit, const std::string& what) {
    if (!quorla::testing::poll_until(
            ready, limit, [&] { return what; }, 10ms))
        return fail(what);
    return {};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

}  // namespace

Result<std::unique_ptr<PulseServer>> PulseServer::start(SoundServerKind kind, SoundServerOptions options) {
    std::unique_ptr<PulseServer> server(new PulseServer(kind));
    // Everything the server writes stays in the folder; nothing reaches the user's instance.
    const auto runtime = server->folder() / "runtime";
    std::filesystem::create_directories(runtime);
    // A runtime folder is expected to be open to its owner alone, mode 0700.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("PULSE_STATE_PATH", (server->folder() / "state").c_str(), 1);
    // Clients would otherwise create a cookie in the user's home.
    setenv("PULSE_COOKIE", (server->folder() / "cookie").c_str(), 1);
    server->m_options = options;
    // On failure `server` is destroyed on the way out, which ends the daemons already launched and
    // unsets the variables.
    TRY(server->start_again());
    return server;
}

// The folder and the options are those of the first start, so the socket paths, and with them the
// address, come out the same. Call stop_processes first, since the new daemons are appended to
// m_processes.
Status PulseServer::start_again() {
    if (m_kind == SoundServerKind::PipeWire) return start_pipewire(m_options);
    return start_pulseaudio();
}

void PulseServer::stop_processes() {
    // The reverse order ends each daemon before those it depends on, and terminate waits for one
    // to be gone before the next is asked.
    for (auto process = m_processes.rbegin(); process != m_processes.rend(); ++process) (*process)->terminate();
    m_processes.clear();
    // Nothing of the old server is left for the next one to mistake for itself.
    std::error_code ignored;
    // start_pipewire takes the mere existence of "bus" and "pipewire-0" as a sign of readiness; a
    // leftover socket would end its waits before the new daemon listens. The runtime folder itself
    // stays, with its permissions.
    std::filesystem::remove(folder() / "bus", ignored);
    for (const auto& entry : std::filesystem::directory_iterator(folder() / "runtime", ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

Status PulseServer::start_pulseaudio() {
    const auto runtime = folder() / "runtime";
    const std::string socket = (runtime / "native").string();
    m_address = "unix:" + socket;
    // These are set before the spawn because the daemon inherits PULSE_RUNTIME_PATH from this
    // process; the list given to spawn does not name it.
    setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    setenv("PULSE_SERVER", m_address.c_str(), 1);
    const std::string home = folder().string();
    // Tests run as root: --system=false keeps it a per-user server despite that.
    TRY_ASSIGN(auto process, ChildProcess::spawn(
                                 {
                                     "pulseaudio",
                                     "--daemonize=no",
                                     "-n",
                                     "--exit-idle-time=-1",
                                     "--system=false",
                                     "--use-pid-file=false",
                                     "--log-target=file:" + home + "/server.log",
                                     "-L",
                                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                                     "-L",
                                     std::string("module-null-sink sink_name=") + kTestSink +
                                         " sink_properties=device.description=Test_Speakers",
                                 },
                                 {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + home}));
    m_processes.push_back(std::make_unique<ChildProcess>(std::move(process)));
    // A started process is not yet a listening one, so pactl is asked until it gets an answer. A
    // daemon that dies at once also shows up here, as a timeout after 10 s.
    return wait_for([&] { return static_cast<bool>(pactl({"info"})); }, 10s, "the test sound server did not come up");
}

Status PulseServer::start_pipewire(const SoundServerOptions& options) {
    const auto home = folder();
    const auto runtime = home / "runtime";
    const auto bus = home / "bus";
    m_address = "unix:" + (runtime / "pulse" / "native").string();
    // No device of the machine joins the session: only the sinks and sources a test loads.
    write_file(home / "config/wireplumber/main.lua.d/51-quorla-test.lua",
               "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
    write_file(home / "config/wireplumber/bluetooth.lua.d/51-quorla-test.lua", "bluez_monitor.enabled = false\n");
    // This environment is for the daemons alone and keeps their settings, state and sockets in the
    // folder. What the test process and its tools need is set separately, further down.
    const std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_STATE_HOME=" + (home / "state").string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "PIPEWIRE_RUNTIME_DIR=" + runtime.string(),
        "PULSE_RUNTIME_PATH=" + (runtime / "pulse").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string(),
    };
    // Success means that the program was started, not that it is ready, hence the waits between
    // launches. Each daemon gets its own log in the folder.
    auto launch = [&](std::vector<std::string> argv, const char* log) -> Status {
        TRY_ASSIGN(auto process, ChildProcess::spawn(argv, env, home / log));
        m_processes.push_back(std::make_unique<ChildProcess>(std::move(process)));
        return {};
    };
    // WirePlumber needs a session bus, and each daemon the one before it.
    TRY(launch({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()},
               "bus.log"));
    TRY(wait_for([&] { return std::filesystem::exists(bus); }, 10s, "the test session bus did not come up"));
    TRY(launch({"pipewire"}, "pipewire.log"));
    TRY(wait_for([&] { return std::filesystem::exists(runtime / "pipewire-0"); }, 10s, "PipeWire did not come up"));
    TRY(launch({"wireplumber"}, "wireplumber.log"));
    // There is no wait right after this launch: the `pactl info` polling below shows when it is
    // ready.
    TRY(launch({"pipewire-pulse"}, "pipewire-pulse.log"));

    // pactl inherits these, so they come before the first call; otherwise it could ask a server
    // other than this one.
    setenv("PULSE_RUNTIME_PATH", (runtime / "pulse").c_str(), 1);
    setenv("PULSE_SERVER", m_address.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
    TRY(wait_for([&] { return static_cast<bool>(pactl({"info"})); }, 10s, "PipeWire's pulse server did not come up"));
    TRY(pactl({"load-module", "module-null-sink", std::string("sink_name=") + kTestSink,
               "sink_properties=device.description=Test_Speakers"}));
    if (!options.dummy_output) TRY(pactl({"unload-module", "module-always-sink"}));
    // The session manager makes the only output the default.
    return wait_for_default_sink(kTestSink);
}

PulseServer::~PulseServer() {
    // The daemons end here, before the members are destroyed, so none of them still writes to the
    // folder when m_dir goes.
    for (auto process = m_processes.rbegin(); process != m_processes.rend(); ++process) (*process)->terminate();
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_RUNTIME_PATH");
    unsetenv("PULSE_STATE_PATH");
    unsetenv("PULSE_COOKIE");
    unsetenv("PIPEWIRE_RUNTIME_DIR");
}

Status PulseServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, 5s);
}

Result<std::string> PulseServer::pactl_output(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    TRY_ASSIGN(auto finished, quorla::testing::PipedProcess::run(argv, "", {}, 5s));
    if (finished.status != 0) return fail("pactl exited with " + std::to_string(finished.status) + ": " + finished.err);
    std::string out = std::move(finished.out);
    // Without its line feed a one-line answer can be compared with a name as it is, which
    // wait_for_default relies on.
    if (out.ends_with('\n')) out.pop_back();
    return out;
}

Status PulseServer::add_microphone(const std::string& name, const std::string& description, const std::string& master,
                                   const std::vector<std::string>& arguments) const {
    // PipeWire's pulse server has no virtual source; its remapped source is the same thing here.
    std::vector<std::string> args = {
        "load-module", m_kind == SoundServerKind::PipeWire ? "module-remap-source" : "module-virtual-source",
        "source_name=" + name, "master=" + master, "source_properties=device.description=" + description};
    // The caller's arguments come last, after the ones built here.
    args.insert(args.end(), arguments.begin(), arguments.end());
    return pactl(args);
}

Status PulseServer::set_default_sink(const std::string& name) const {
    TRY(pactl({"set-default-sink", name}));
    return wait_for_default_sink(name);
}

Status PulseServer::set_default_source(const std::string& name) const {
    TRY(pactl({"set-default-source", name}));
    return wait_for_default("source", name);
}

Status PulseServer::wait_for_default_sink(const std::string& name) const { return wait_for_default("sink", name); }

Status PulseServer::move_sink_input(const std::string& sink_input, const std::string& sink) const {
    // `list short` gives an output as "index<TAB>name<TAB>..." and a player as
    // "index<TAB>output index<TAB>...": the `value` column of the row whose `key` column is `key`.
    auto lookup = [&](const std::string& what, std::size_t key, const std::string& wanted, std::size_t value) {
        // For example, with the rows "3<TAB>quorla_test_sink" and "17<TAB>3", looking up that name
        // in "sinks" gives "3", and looking up player "17" in "sink-inputs" gives "3" too, so the
        // player has landed. A failed listing reads as no rows and gives an empty string.
        auto listed = pactl_output({"list", "short", what});
        std::istringstream lines(listed ? *listed : "");
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> columns;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) columns.push_back(cell);
            // A row too short to hold both columns is passed over, so neither index can run past
            // the end.
            if (columns.size() > std::max(key, value) && columns[key] == wanted) return columns[value];
        }
        return std::string();
    };
    std::string seen;
    auto landed = [&] {
        const std::string target = lookup("sinks", 1, sink, 0);
        seen = lookup("sink-inputs", 0, sink_input, 1);
        // If neither the output nor the player is listed, both strings are empty and equal; the
        // first test keeps that from counting as a move.
        return !target.empty() && seen == target;
    };
    // A loaded PipeWire now and then lets a move go unmade: it is asked again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A request that pactl reports as failed ends the method at once. Only a move that was
        // accepted but not seen within 2 s is repeated, up to three requests in all.
        TRY(pactl({"move-sink-input", sink_input, sink}));
        if (wait_for(landed, 2s, "")) return {};
    }
    return fail("player " + sink_input + " is still on output " + (seen.empty() ? "(none)" : seen) + ", not " + sink);
}

Status PulseServer::wait_for_default(const char* which, const std::string& name) const {
    const std::string question = std::string("get-default-") + which;
    // Holds the last answer, or pactl's error if it gave none, so that the message after the
    // timeout shows what the server reported instead of `name`.
    std::string seen;
    auto reported = [&] {
        auto answer = pactl_output({question});
        seen = answer ? *answer : answer.error();
        return answer && *answer == name;
    };
    if (auto waited = wait_for(reported, 5s, ""); !waited)
        return fail("the default " + std::string(which) + " is still " + seen + ", not " + name);
    return {};
}

}  // namespace quorla::capture::testing

#pragma once
// A private sound server for tests that speaks the pulse protocol, never the system's instance:
// PulseAudio, or a headless PipeWire session (a session bus, pipewire, WirePlumber and
// pipewire-pulse, the way Debian's desktop runs them), on sockets in a fresh folder. Either way
// a null sink ("Test Speakers") is the default output once `start` returns. While it lives,
// PULSE_SERVER points at it (and PIPEWIRE_RUNTIME_DIR at PipeWire's socket), for the code under
// test and for the command-line tools the test runs. Destroying it ends the server's processes
// (by their process ids) and removes its folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "support/temp_dir.h"

namespace quorla::capture::testing {

// A child process started by a test; waited for (and killed if it overstays) on destruction.
class ChildProcess {
public:
    // `env` entries ("NAME=value") replace or add to the test's own environment. Its output
    // is discarded, or appended to `log` when one is named.
    static Result<ChildProcess> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                                      const std::filesystem::path& log = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    // Waits up to `limit` for the exit status; kills the process when it runs longer.
    Result<int> wait(std::chrono::milliseconds limit);
    // Asks the process to end (SIGTERM) and waits for it.
    void terminate();
    // The exit status once the process has ended by itself; none while it runs.
    std::optional<int> exit_status();
    pid_t pid() const { return m_pid; }

private:
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
};

// Runs a command to its end; error when it cannot start, fails or takes longer than `limit`.
Status run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(10));

enum class SoundServerKind { PulseAudio, PipeWire };

// Both kinds, for suites that run each case on each server.
inline constexpr SoundServerKind kSoundServers[] = {SoundServerKind::PulseAudio, SoundServerKind::PipeWire};
// "PulseAudio" or "PipeWire".
std::string_view name_of(SoundServerKind kind);

struct SoundServerOptions {
    // PipeWire's pulse server adds a "Dummy Output" whenever the last output goes away, as on
    // the desktop; without it a session can have no output at all, as PulseAudio's can.
    bool dummy_output = true;
};

class PulseServer {
public:
    static Result<std::unique_ptr<PulseServer>> start(SoundServerKind kind = SoundServerKind::PulseAudio,
                                                      SoundServerOptions options = {});
    ~PulseServer();

    SoundServerKind kind() const { return m_kind; }
    // "unix:<socket>"
    const std::string& address() const { return m_address; }
    const std::filesystem::path& folder() const { return m_dir.path(); }
    Status pactl(const std::vector<std::string>& args) const;
    // What pactl printed, without the last line feed.
    Result<std::string> pactl_output(const std::vector<std::string>& args) const;

    // A source `name` that hears `master` (by default the null sink's monitor), as a microphone
    // would: PulseAudio's virtual source, PipeWire's remapped source. `arguments` are added to
    // the module's (format, rate, channels...).
    Status add_microphone(const std::string& name, const std::string& description,
                          const std::string& master = "quorla_test_sink.monitor",
                          const std::vector<std::string>& arguments = {}) const;
    // Selects the default output or input and waits until the server reports it: WirePlumber
    // applies the choice a moment after pactl returned.
    Status set_default_sink(const std::string& name) const;
    Status set_default_source(const std::string& name) const;
    // Waits until the server reports `name` as its default output.
    Status wait_for_default_sink(const std::string& name) const;
    // Moves the player `sink_input` (its index) to the output `sink` and waits until the server
    // lists it there: on a loaded PipeWire the move lands a while after pactl returned, or is
    // asked again.
    Status move_sink_input(const std::string& sink_input, const std::string& sink) const;

    // Ends the server's processes, as when the sound server is killed: its clients lose their
    // connection and cannot make a new one until `start_again`.
    void stop_processes();
    // Starts the same kind of server again on the same sockets, with the null sink as default.
    Status start_again();

private:
    explicit PulseServer(SoundServerKind kind) : m_kind(kind) {}
    Status start_pulseaudio();
    Status start_pipewire(const SoundServerOptions& options);
    Status wait_for_default(const char* which, const std::string& name) const;

    SoundServerKind m_kind;
    SoundServerOptions m_options;
    quorla::testing::TempDir m_dir;
    std::string m_address;
    // In the order they were started; ended the other way round.
    std::vector<std::unique_ptr<ChildProcess>> m_processes;
};

}  // namespace quorla::capture::testing

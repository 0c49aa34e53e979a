#pragma once
// A private sound server for tests: PulseAudio on a socket in a fresh folder, with a null
// sink ("Test Speakers") as the only output, never the system's instance. While it lives,
// PULSE_SERVER points at it, for the code under test and for the command-line tools the
// test runs. Destroying it ends the server (by its process id) and removes its folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "support/temp_dir.h"

namespace quorla::capture::testing {

// A child process started by a test; waited for (and killed if it overstays) on destruction.
class ChildProcess {
public:
    // `env` entries ("NAME=value") replace or add to the test's own environment. Its output
    // is discarded.
    static Result<ChildProcess> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    // Waits up to `limit` for the exit status; kills the process when it runs longer.
    Result<int> wait(std::chrono::milliseconds limit);
    // Asks the process to end (SIGTERM) and waits for it.
    void terminate();
    pid_t pid() const { return m_pid; }

private:
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
};

// Runs a command to its end; error when it cannot start, fails or takes longer than `limit`.
Status run_command(const std::vector<std::string>& argv,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

class PulseServer {
public:
    static Result<std::unique_ptr<PulseServer>> start();
    ~PulseServer();

    // "unix:<socket>"
    const std::string& address() const { return m_address; }
    const std::filesystem::path& folder() const { return m_dir.path(); }
    Status pactl(const std::vector<std::string>& args) const;

private:
    PulseServer() = default;

    quorla::testing::TempDir m_dir;
    std::string m_address;
    std::unique_ptr<ChildProcess> m_process;
};

}  // namespace quorla::capture::testing

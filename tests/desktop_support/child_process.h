#pragma once
// A child process for tests: started with its own arguments and extra environment, standard
// output and error collected into memory, waited for with a time limit, and stopped only by its
// own process id.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorla::testing {

class ChildProcess {
public:
    // Starts `argv[0]` with `argv`; `environment` entries are added to (or replace) the test's.
    static Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv,
                                                       const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();  // kills the child when it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Sends `signal_number` to the child alone.
    void signal(int signal_number) const;
    // Waits until the child ends or `timeout` passes. The exit status, or -<signal> when a
    // signal ended it; nothing on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // What the child wrote so far.
    std::string out();
    std::string err();
    // Waits until standard output holds `text` (or the child ends, or `timeout` passes).
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);
    // The processes this child started itself (found through /proc).
    std::vector<pid_t> children() const;

private:
    ChildProcess() = default;
    void drain(std::chrono::milliseconds wait);

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_out_text;
    std::string m_err_text;
    std::optional<int> m_status;
};

}  // namespace quorla::testing

#pragma once
// A child process with all three standard streams piped, for speaking a line protocol to it:
// write requests, read reply lines with a time limit, then close its input and collect the rest.
// Stopped only by its own process id. The test process ignores SIGPIPE so that writing to a
// child that has gone fails instead of ending the test.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorla::testing {

class PipedProcess {
public:
    struct Options {
        std::map<std::string, std::string> environment;  // added to (or replacing) the test's
        bool close_output = false;                       // the child's standard output is a pipe nobody reads
    };
    struct Finished {
        int status = 0;  // the exit status, or -<signal>
        std::string out;
        std::string err;
    };

    static Result<std::unique_ptr<PipedProcess>> start(const std::vector<std::string>& argv, Options options);
    ~PipedProcess();  // kills the child when it still runs
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // Every `timeout` below guards against a hang and grows with hang_guard.

    // Writes all of `bytes` to the child's input.
    Status write(std::string_view bytes);
    // The next line of standard output without its line feed; none on time-out or at its end.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Closes the input and waits for the end of both outputs and of the child.
    Result<Finished> finish(std::chrono::milliseconds timeout);

    // Starts the child, writes `input` from a thread of its own (a child that stops reading
    // does not block the test) and finishes.
    static Result<Finished> run(const std::vector<std::string>& argv, std::string input, Options options,
                                std::chrono::milliseconds timeout);

private:
    PipedProcess() = default;
    // Reads what is ready on either output, waiting at most `wait`. False when both are at end.
    bool pump(std::chrono::milliseconds wait);
    void close_input();

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_out_text;
    std::string m_err_text;
};

}  // namespace quorla::testing

#pragma once
// The desktop program as the desktop tests start it: on a private X display, inside a private
// session bus, with every folder it may write kept inside the test's own folder.

#include <sys/types.h>

#include <map>
#include <string>

#include "desktop_support/child_process.h"
#include "support/temp_dir.h"

namespace quorla::app {

// An environment that keeps every file the program or WebKit writes inside `temp`: the data
// folder `temp/data`, the XDG data, cache and configuration folders and the home folder.
std::map<std::string, std::string> private_environment(const testing::TempDir& temp, const std::string& display);

// The program inside its bus wrapper: stopping the program, never the wrapper, lets the wrapper
// take its private bus down with it.
class BusSession {
public:
    explicit BusSession(testing::ChildProcess& wrapper) : m_wrapper(wrapper) {}
    ~BusSession();
    BusSession(const BusSession&) = delete;
    BusSession& operator=(const BusSession&) = delete;

    // The program's process id, once the wrapper has started it; -1 before.
    pid_t program();

private:
    testing::ChildProcess& m_wrapper;
};

// The session bus the process was started on.
std::string bus_address(pid_t pid);

}  // namespace quorla::app

#pragma once
// A tray host on a session bus, for desktop tests: the status-notifier watcher a panel runs,
// with a host registered, as a desktop that shows tray icons has it. It keeps the items that
// registered with it. Runs on a thread of its own until destroyed.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace quorla::testing {

class StatusNotifierHost {
public:
    // Connects to the bus at `bus_address` and owns the watcher's name there.
    static Result<std::unique_ptr<StatusNotifierHost>> start(const std::string& bus_address);
    ~StatusNotifierHost();
    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

    // The items registered so far (each as the sender's bus name and the object path it gave).
    std::vector<std::string> items() const;

    struct Loop;

private:
    StatusNotifierHost() = default;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
};

}  // namespace quorla::testing

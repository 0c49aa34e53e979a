#pragma once
// A session bus of the test process's own: dbus-daemon on a socket in a fresh private folder
// (with a private "run" sub-folder for XDG_RUNTIME_DIR), for the sessions that put desktop
// services on it (the keyring, the calendar store). Stopping it (on destruction) ends the bus
// and removes the folder; services that live on the bus leave with it.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace quorla::testing {

// poll_until (support/poll.h) for callers that only need to know whether `done` came to hold.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Whether a connection on `bus` owns `name`.
bool name_has_owner(GDBusConnection* bus, const char* name);

// A connection to the bus at `address` of its own (null when it does not answer).
GDBusConnection* open_bus_connection(const std::string& address);

class PrivateBus {
public:
    // Makes the folder "<temp>/quorla-tests/<name>.XXXXXX".
    explicit PrivateBus(const std::string& name);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Sets `environment` and DBUS_SESSION_BUS_ADDRESS in the process first, so that services
    // the bus starts on demand inherit them, then starts the bus with the process's
    // environment less the variables in `hidden`, and waits until it answers. Gives a
    // connection of its own (the caller unrefs it), or null with error() saying why.
    GDBusConnection* start(const std::map<std::string, std::string>& environment,
                           std::initializer_list<std::string_view> hidden = {});

    // Keeps the connection GIO shares for the session bus (the one the code under test uses)
    // from ending the process when this bus stops at exit. False when there is none.
    static bool keep_shared_connection();

    // Empty while all is well.
    const std::string& error() const { return m_error; }
    const std::filesystem::path& dir() const { return m_dir; }
    const std::string& address() const { return m_address; }

private:
    std::filesystem::path m_dir;
    std::string m_address;
    pid_t m_pid = -1;
    std::string m_error;
};

// Ends a process started for the session (SIGTERM) and reaps it; none when `pid` is not one.
void stop_process(pid_t& pid);

}  // namespace quorla::testing

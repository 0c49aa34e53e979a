/*
 * Runs a dbus-daemon of the test's own on a socket in a temporary folder and points the process's
 * session bus address at it. The constructor prepares the folder and address, start() launches the
 * daemon and waits for a connection, and the destructor stops it and removes the folder. Failures
 * are kept in m_error, and start() then returns null.
 */
#include "support/private_bus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "support/poll.h"

extern char** environ;

namespace quorla::testing {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return static_cast<bool>(poll_until(done, limit));
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    // A failed call, including one that exceeds the 1000 ms limit, counts as no owner.
    if (!reply) return false;
    gboolean owned = false;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Returns null on failure without reporting why, which lets start() call it repeatedly until the
// daemon listens. The message-bus flag makes GIO register with the bus as part of connecting.
GDBusConnection* open_bus_connection(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

void stop_process(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Makes a second call do nothing, so a reaped id is not signalled again.
    pid = -1;
}

PrivateBus::PrivateBus(const std::string& name) {
    auto base = std::filesystem::temp_directory_path() / "quorla-tests";
    std::filesystem::create_directories(base);
    std::string pattern = (base / (name + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        m_error = "no temporary folder";
        return;
    }
    // mkdtemp has replaced the XXXXXX in place, so `pattern` now holds the real path.
    m_dir = pattern;
    std::filesystem::create_directories(m_dir / "run");
    std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
    m_address = "unix:path=" + (m_dir / "bus").string();
}

GDBusConnection* PrivateBus::start(const std::map<std::string, std::string>& environment,
                                   std::initializer_list<std::string_view> hidden) {
    if (!m_error.empty()) return nullptr;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);

    std::vector<char*> bus_environment;
    for (char** at = environ; *at; ++at) {
        const std::string_view entry(*at);
        bool shown = true;
        // The name must be followed directly by "=": hiding "DISPLAY" drops "DISPLAY=:0" but keeps
        // "DISPLAY_NAME=x". Hidden variables stay set in the test process and are kept just from
        // the daemon.
        for (std::string_view name : hidden)
            shown = shown && !(entry.starts_with(name) && entry.substr(name.size()).starts_with("="));
        if (shown) bus_environment.push_back(*at);
    }
    bus_environment.push_back(nullptr);
    const std::string address_arg = "--address=" + m_address;
    // With --nofork the spawned process is the daemon itself, so m_pid is the one to stop.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", address_arg.c_str(), nullptr};
    if (::posix_spawnp(&m_pid, "dbus-daemon", nullptr, nullptr, const_cast<char* const*>(argv),
                       bus_environment.data()) != 0) {
        m_pid = -1;
        m_error = "dbus-daemon did not start";
        return nullptr;
    }
    GDBusConnection* bus = nullptr;
    // The spawn returns before the daemon has made its socket, so early connection attempts may
    // fail and are repeated.
    wait_until([&] { return (bus = open_bus_connection(m_address)) != nullptr; }, std::chrono::seconds(10));
    if (!bus) m_error = "the session bus did not answer";
    return bus;
}

bool PrivateBus::keep_shared_connection() {
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!shared) return false;
    // GIO's shared bus connection ends the process by default when the bus closes, which would
    // happen as soon as the daemon is stopped.
    g_dbus_connection_set_exit_on_close(shared, false);
    // Kept for the process: GIO hands the same connection to every user of the session bus.
    return true;
}

PrivateBus::~PrivateBus() {
    // The daemon goes first because its socket lies in the folder removed next.
    stop_process(m_pid);
    std::error_code ignored;
    // The path is empty when the constructor could not make a folder.
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

}  // namespace quorla::testing

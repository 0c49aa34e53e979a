#include "support/keyring_session.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace quorla::testing {

namespace {

constexpr char kPassword[] = "quorla-test-keyring";

bool wait_until(const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = false;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

const KeyringSession& KeyringSession::shared() {
    static KeyringSession session;
    return session;
}

std::filesystem::path KeyringSession::keyring_dir() const { return m_dir / "data" / "keyrings"; }

std::map<std::string, std::string> KeyringSession::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", m_bus_address},
            {"XDG_DATA_HOME", (m_dir / "data").string()},
            {"XDG_RUNTIME_DIR", (m_dir / "run").string()}};
}

KeyringSession::KeyringSession() {
    auto base = std::filesystem::temp_directory_path() / "quorla-tests";
    std::filesystem::create_directories(base);
    std::string pattern = (base / "keyring.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        m_error = "no temporary folder";
        return;
    }
    m_dir = pattern;
    std::filesystem::create_directories(m_dir / "data");
    std::filesystem::create_directories(m_dir / "run");
    std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);

    m_bus_address = "unix:path=" + (m_dir / "bus").string();
    const std::string address_arg = "--address=" + m_bus_address;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", address_arg.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "dbus-daemon", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        m_error = "dbus-daemon did not start";
        return;
    }
    m_bus_pid = pid;
    for (const auto& [name, value] : environment()) ::setenv(name.c_str(), value.c_str(), 1);

    GDBusConnection* bus = nullptr;
    wait_until([&] {
        bus = g_dbus_connection_new_for_address_sync(m_bus_address.c_str(),
                                                     static_cast<GDBusConnectionFlags>(
                                                         G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                     nullptr, nullptr, nullptr);
        return bus != nullptr;
    });
    if (!bus) {
        m_error = "the session bus did not answer";
        return;
    }

    // The password on standard input creates the login keyring and unlocks it; an empty one
    // would need a graphical prompt.
    FILE* daemon = ::popen("gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null", "w");
    if (!daemon) {
        m_error = "gnome-keyring-daemon did not start";
        g_object_unref(bus);
        return;
    }
    std::fputs(kPassword, daemon);
    if (::pclose(daemon) != 0) m_error = "gnome-keyring-daemon failed";
    if (m_error.empty() && !wait_until([&] { return name_has_owner(bus, "org.freedesktop.secrets"); }))
        m_error = "the Secret Service did not appear on the bus";
    g_object_unref(bus);

    // The shared connection GIO opens for libsecret would end the process when this bus stops
    // at exit.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, false);
        // Kept for the process: GIO hands the same connection to libsecret.
    } else if (m_error.empty()) {
        m_error = "no session bus connection";
    }
}

KeyringSession::~KeyringSession() {
    // gnome-keyring-daemon leaves when its bus goes away.
    if (m_bus_pid > 0) {
        ::kill(m_bus_pid, SIGTERM);
        ::waitpid(m_bus_pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

}  // namespace quorla::testing

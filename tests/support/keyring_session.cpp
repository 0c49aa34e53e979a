#include "support/keyring_session.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sanitizer.h"

extern char** environ;

namespace quorla::testing {

namespace {

constexpr char kPassword[] = "quorla-test-keyring";

bool wait_until(const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + hang_guard(std::chrono::seconds(10));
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

constexpr char kService[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kLoginCollection[] = "/org/freedesktop/secrets/collection/login";

// Starts gnome-keyring-daemon on the session's bus with the password on standard input, which
// creates the login keyring or unlocks the one on disk.
std::string start_daemon(const char* extra_flags) {
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY gnome-keyring-daemon ") + extra_flags +
                                " --daemonize --unlock --components=secrets >/dev/null";
    FILE* daemon = ::popen(command.c_str(), "w");
    if (!daemon) return "gnome-keyring-daemon did not start";
    std::fputs(kPassword, daemon);
    if (::pclose(daemon) != 0) return "gnome-keyring-daemon failed";
    return "";
}

std::string name_owner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!reply) return "";
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(reply);
    return out;
}

// A connection of its own, so nothing the test does here touches the one libsecret uses.
GDBusConnection* open_bus(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// The reply of a call, or none with the error's message in `error`.
GVariant* call(GDBusConnection* bus, const char* interface, const char* method, GVariant* args, std::string& error) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kService, kServicePath, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw);
    if (raw) {
        error = std::string(method) + ": " + raw->message;
        g_error_free(raw);
    }
    return reply;
}

}  // namespace

std::string KeyringSession::lock() const {
    GDBusConnection* bus = open_bus(m_bus_address);
    if (!bus) return "no bus";
    std::string error;
    const char* paths[] = {kLoginCollection};
    GVariant* reply = call(bus, "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), error);
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
    return error;
}

std::string KeyringSession::unlock() const {
    GDBusConnection* bus = open_bus(m_bus_address);
    if (!bus) return "no bus";
    std::string error;
    // The password travels in a secret of a plain session, which belongs to this connection.
    GVariant* opened = call(bus, "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), error);
    if (opened) {
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        const std::string_view password(kPassword);
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
        GVariant* reply = call(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                               "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLoginCollection, secret), error);
        if (reply) g_variant_unref(reply);
        g_variant_unref(output);
        g_variant_unref(opened);
    }
    g_object_unref(bus);
    return error;
}

std::string KeyringSession::replace_daemon() const {
    GDBusConnection* bus = open_bus(m_bus_address);
    if (!bus) return "no bus";
    const std::string before = name_owner(bus, kService);
    std::string error = start_daemon("--replace");
    if (error.empty() && !wait_until([&] {
            const std::string now = name_owner(bus, kService);
            return !now.empty() && now != before;
        }))
        error = "the new daemon did not take over the Secret Service";
    g_object_unref(bus);
    return error;
}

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
    // Without a display, a service the bus starts for an unlock prompt ends at once and the
    // prompt counts as dismissed, instead of a window waiting on whatever display the tests see.
    std::vector<char*> bus_environment;
    for (char** at = environ; *at; ++at) {
        const std::string_view entry(*at);
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) bus_environment.push_back(*at);
    }
    bus_environment.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "dbus-daemon", nullptr, nullptr, const_cast<char* const*>(argv), bus_environment.data()) !=
        0) {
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
    m_error = start_daemon("");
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

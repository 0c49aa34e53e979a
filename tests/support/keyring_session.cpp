#include "support/keyring_session.h"

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <string_view>

namespace quorla::testing {

namespace {

constexpr char kPassword[] = "quorla-test-keyring";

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
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!reply) return "";
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(reply);
    return out;
}

// A connection of its own, so nothing the test does here touches the one libsecret uses.
GDBusConnection* open_bus(const std::string& address) { return open_bus_connection(address); }

bool wait_until(const std::function<bool()>& done) { return testing::wait_until(done, std::chrono::seconds(10)); }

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
    GDBusConnection* bus = open_bus(m_bus.address());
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
    GDBusConnection* bus = open_bus(m_bus.address());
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
        GVariant* reply =
            call(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                 g_variant_new("(o@(oayays))", kLoginCollection, secret), error);
        if (reply) g_variant_unref(reply);
        g_variant_unref(output);
        g_variant_unref(opened);
    }
    g_object_unref(bus);
    return error;
}

std::string KeyringSession::replace_daemon() const {
    GDBusConnection* bus = open_bus(m_bus.address());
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

namespace {

// Sends `signal` to the process that owns the Secret Service's name.
std::string signal_daemon(const std::string& address, int signal) {
    GDBusConnection* bus = open_bus(address);
    if (!bus) return "no bus";
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", kService), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw);
    g_object_unref(bus);
    std::string error;
    if (!reply) {
        error = std::string("GetConnectionUnixProcessID: ") + (raw ? raw->message : "no answer");
        if (raw) g_error_free(raw);
        return error;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    if (pid == 0 || ::kill(static_cast<pid_t>(pid), signal) != 0) return "the daemon could not be signalled";
    return "";
}

}  // namespace

std::string KeyringSession::freeze() const { return signal_daemon(m_bus.address(), SIGSTOP); }

std::string KeyringSession::resume() const { return signal_daemon(m_bus.address(), SIGCONT); }

const KeyringSession& KeyringSession::shared() {
    static KeyringSession session;
    return session;
}

std::filesystem::path KeyringSession::keyring_dir() const { return m_bus.dir() / "data" / "keyrings"; }

std::map<std::string, std::string> KeyringSession::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", m_bus.address()},
            {"XDG_DATA_HOME", (m_bus.dir() / "data").string()},
            {"XDG_RUNTIME_DIR", (m_bus.dir() / "run").string()}};
}

KeyringSession::KeyringSession() {
    if (!m_bus.error().empty()) {
        m_error = m_bus.error();
        return;
    }
    std::filesystem::create_directories(m_bus.dir() / "data");
    // Without a display, a service the bus starts for an unlock prompt ends at once and the
    // prompt counts as dismissed, instead of a window waiting on whatever display the tests see.
    GDBusConnection* bus = m_bus.start(environment(), {"DISPLAY", "WAYLAND_DISPLAY"});
    if (!bus) {
        m_error = m_bus.error();
        return;
    }

    // The password on standard input creates the login keyring and unlocks it; an empty one
    // would need a graphical prompt.
    m_error = start_daemon("");
    if (m_error.empty() && !wait_until([&] { return name_has_owner(bus, "org.freedesktop.secrets"); }))
        m_error = "the Secret Service did not appear on the bus";
    g_object_unref(bus);

    // libsecret's connection must outlive this bus at exit.
    if (!PrivateBus::keep_shared_connection() && m_error.empty()) m_error = "no session bus connection";
}

// gnome-keyring-daemon leaves when its bus goes away (with m_bus).
KeyringSession::~KeyringSession() = default;

}  // namespace quorla::testing

/*
 * Plays the desktop's tray side on a D-Bus session bus, so that tray icons have a watcher to
 * register with. A background thread connects to the given bus, exports the watcher object, claims
 * its name and then runs a GLib main loop that answers calls. The starting thread waits on a
 * promise until the name is held or a step has failed. Registered items are the state shared
 * between the two threads, guarded by a mutex; destruction stops the loop and joins the thread
 * before that state goes.
 */
#include "app/status_notifier_host.h"

#include <gio/gio.h>

#include <future>

namespace quorla::testing {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kInterface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

// Everything the background thread works with. It is freed only after that thread is joined, since
// the GLib callbacks hold a raw pointer to it.
struct StatusNotifierHost::Loop {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = nullptr;
    guint registration = 0;
    guint owner = 0;
    std::promise<std::string> ready;  // empty text once the name is ours, else the failure
    mutable std::mutex mutex;
    std::vector<std::string> items;  // guarded by mutex

    ~Loop() {
        if (connection) g_object_unref(connection);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs on the loop's thread. Registering a host changes nothing here and just gets the empty
    // reply.
    static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Loop*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // An item may register by object path or by bus name. From sender :1.7, "/Item" is
            // kept as ":1.7/Item", while a service without a leading slash is kept as ":1.7"
            // alone.
            const std::string item = std::string(sender) + std::string(service && service[0] == '/' ? service : "");
            {
                // The lock ends before the signal is emitted, so it covers only the list.
                std::lock_guard lock(self->mutex);
                self->items.push_back(item);
            }
            g_dbus_connection_emit_signal(connection, nullptr, path, kWatcherName, "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", item.c_str()), nullptr);
        }
        // Each call needs a reply, or the caller waits until its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Whatever is not one of the two names tested first is answered with the item list.
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
        auto* self = static_cast<Loop*>(data);
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        std::lock_guard lock(self->mutex);
        for (const auto& item : self->items) g_variant_builder_add(&list, "s", item.c_str());
        return g_variant_builder_end(&list);
    }

    static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Loop*>(data)->ready.set_value({});
    }
    static void on_lost(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Loop*>(data);
        try {
            // A promise takes one value only, so losing the name after it was acquired throws
            // here.
            self->ready.set_value("the watcher's name was taken");
        } catch (const std::future_error&) {  // lost later: the test sees it as a missing host
        }
    }

    void run(const std::string& address) {
        // GDBus delivers callbacks to the thread-default context of the moment of registration, so
        // this must come before the connection, the object and the name are set up.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            ready.set_value(std::string("no session bus: ") + (error ? error->message : "unknown"));
            if (error) g_error_free(error);
            g_main_context_pop_thread_default(context);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
        // The object is exported before the name is claimed, so a client that sees the name appear
        // finds the object already there.
        registration = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
        // The registration holds its own reference to the interface description.
        g_dbus_node_info_unref(node);
        owner = g_bus_own_name_on_connection(connection, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired,
                                             on_lost, this, nullptr);
        g_main_loop_run(loop);
        g_bus_unown_name(owner);
        g_dbus_connection_unregister_object(connection, registration);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        // Runs what the teardown left queued on this context, while it is still this thread's
        // default.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }
};

Result<std::unique_ptr<StatusNotifierHost>> StatusNotifierHost::start(const std::string& bus_address) {
    std::unique_ptr<StatusNotifierHost> host(new StatusNotifierHost());
    host->m_loop = std::make_unique<Loop>();
    // The future is taken before the thread starts, and early returns below destroy the host,
    // which stops and joins the thread.
    auto ready = host->m_loop->ready.get_future();
    host->m_thread = std::thread([loop = host->m_loop.get(), bus_address] { loop->run(bus_address); });
    if (ready.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return fail("the tray host did not start");
    if (std::string failure = ready.get(); !failure.empty()) return fail(failure);
    return host;
}

StatusNotifierHost::~StatusNotifierHost() {
    if (!m_loop) return;
    GMainLoop* loop = m_loop->loop;
    // Quits from within the loop's own context, which also wakes it if it is asleep waiting for
    // bus traffic.
    g_main_context_invoke(
        m_loop->context,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    if (m_thread.joinable()) m_thread.join();
}

// Returns a copy made under the lock, as the loop's thread may append at the same time.
std::vector<std::string> StatusNotifierHost::items() const {
    std::lock_guard lock(m_loop->mutex);
    return m_loop->items;
}

}  // namespace quorla::testing

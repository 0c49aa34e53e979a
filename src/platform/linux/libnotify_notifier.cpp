#include "platform/linux/libnotify_notifier.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <string>

#include "core/shared_library.h"

namespace quorla::platform {

namespace {

// The functions of libnotify this notifier calls. The library is opened when the notifier is made
// instead of being linked, so that the program starts without loading it.
struct Libnotify {
    decltype(&notify_is_initted) is_initted = nullptr;
    decltype(&notify_init) init = nullptr;
};

Result<Libnotify> load_libnotify() {
    TRY_ASSIGN(const auto library, SharedLibrary::open("libnotify.so.4"));
    Libnotify notify;
    TRY(library.resolve("notify_is_initted", notify.is_initted));
    TRY(library.resolve("notify_init", notify.init));
    return notify;
}

// libnotify, loaded by the first caller; every later caller gets the same outcome.
const Result<Libnotify>& libnotify_library() { return load_once<load_libnotify>(); }

struct GObjectUnref {
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
struct GErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};

constexpr const char* kService = "org.freedesktop.Notifications";

// Whether the bus can reach the notification service now: running, or started on demand. The
// bus itself answers this at once, however slow the service is.
Status service_reachable(GDBusConnection* bus) {
    GError* raw_error = nullptr;
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw_error);
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    if (!owner) return fail(error ? std::string(error->message) : std::string("the session bus did not answer"));
    gboolean has_owner = FALSE;
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
    if (has_owner) return {};
    raw_error = nullptr;
    GVariant* names = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw_error);
    error.reset(raw_error);
    if (!names) return fail(error ? std::string(error->message) : std::string("the session bus did not answer"));
    bool activatable = false;
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    for (const gchar* name = nullptr; g_variant_iter_next(iter, "&s", &name);)
        activatable = activatable || g_str_equal(name, kService);
    g_variant_iter_free(iter);
    g_variant_unref(names);
    if (!activatable) return fail("no notification service is running");
    return {};
}

class LibnotifyNotifier final : public Notifier {
public:
    explicit LibnotifyNotifier(std::string app_name) : m_app_name(std::move(app_name)) {}

    // Hands the notification to the service without waiting for its answer: a service that
    // answers late (or never) has shown it all the same, and must not hold up the caller.
    Status show(const Notification& notification) override {
        GError* raw_error = nullptr;
        std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
        std::unique_ptr<GError, GErrorFree> error(raw_error);
        if (!bus) return fail(error ? std::string(error->message) : std::string("no session bus"));
        TRY(service_reachable(bus.get()));
        // Servers read the body as markup; item titles and names come from AI output, so a
        // stray '<' or '&' must stay text. The summary is plain text by the protocol.
        std::unique_ptr<gchar, GFree> body(g_markup_escape_text(notification.body.c_str(), -1));
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        GVariant* parameters = g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, "", notification.title.c_str(),
                                             body.get(), &actions, &hints, -1);
        // No reply is asked for: the message goes out now and nothing waits on it.
        g_dbus_connection_call(bus.get(), kService, "/org/freedesktop/Notifications", kService, "Notify", parameters,
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        if (!g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr) && g_dbus_connection_is_closed(bus.get()))
            return fail("the session bus closed");
        return {};
    }

private:
    std::string m_app_name;
};

}  // namespace

Result<std::unique_ptr<Notifier>> make_libnotify_notifier(std::string_view app_name) {
    const auto& loaded = libnotify_library();
    if (!loaded) return fail(loaded.error());
    const Libnotify& notify = *loaded;
    if (!notify.is_initted() && !notify.init(std::string(app_name).c_str()))
        return fail("could not register with the notification service");
    return std::unique_ptr<Notifier>(std::make_unique<LibnotifyNotifier>(std::string(app_name)));
}

}  // namespace quorla::platform

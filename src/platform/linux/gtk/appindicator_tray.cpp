#include "platform/linux/gtk/appindicator_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "core/shared_library.h"
#include "platform/linux/gtk/gobject_ptr.h"
#include "platform/linux/gtk/x_display.h"

namespace quorla::platform::gtk {

namespace {

constexpr const char* kIconName = "quorla-tray";

// The functions of libayatana-appindicator the tray calls. The library is opened when the tray is
// built instead of being linked, so that the window comes up without loading it first.
struct AppIndicatorLibrary {
    decltype(&app_indicator_new_with_path) new_with_path = nullptr;
    decltype(&app_indicator_set_title) set_title = nullptr;
    decltype(&app_indicator_set_menu) set_menu = nullptr;
    decltype(&app_indicator_set_status) set_status = nullptr;
};

Result<AppIndicatorLibrary> load_appindicator() {
    TRY_ASSIGN(const auto library, SharedLibrary::open("libayatana-appindicator3.so.1"));
    AppIndicatorLibrary indicator;
    TRY(library.resolve("app_indicator_new_with_path", indicator.new_with_path));
    TRY(library.resolve("app_indicator_set_title", indicator.set_title));
    TRY(library.resolve("app_indicator_set_menu", indicator.set_menu));
    TRY(library.resolve("app_indicator_set_status", indicator.set_status));
    return indicator;
}

// The library, loaded by the first caller; every later caller gets the same outcome.
const Result<AppIndicatorLibrary>& appindicator_library() { return load_once<load_appindicator>(); }

// What one menu item's "activate" handler needs; freed with the item's signal connection.
struct ActivateClosure {
    std::string id;
    std::shared_ptr<std::function<void(std::string_view)>> on_menu;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* closure = static_cast<ActivateClosure*>(data);
    if (*closure->on_menu) (*closure->on_menu)(closure->id);
}

void free_closure(gpointer data, GClosure*) { delete static_cast<ActivateClosure*>(data); }

// The status-notifier protocol has no tooltip of its own; hosts show the title instead. It is
// set only while a host is connected: without one the library falls back to an X tray window,
// which would carry the title as a second top-level window named like the main one.
void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer data) {
    // Only an indicator of the loaded library sends this signal.
    appindicator_library()->set_title(indicator, connected ? static_cast<std::string*>(data)->c_str() : nullptr);
}

void free_title(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }

Status check_png(std::span<const std::uint8_t> png) {
    GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return fail("no PNG loader");
    GError* raw = nullptr;
    bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw);
    GErrorPtr write_error(raw);
    raw = nullptr;
    // A loader must be closed in any case; after a failed write its error adds nothing.
    bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
    GErrorPtr close_error(raw);
    if (!written || !closed) {
        const GError* error = write_error ? write_error.get() : close_error.get();
        return fail("could not decode the tray icon: " + std::string(error ? error->message : "unknown error"));
    }
    return {};
}

// The status area reads icons from files: the embedded image goes to the folder the caller
// gives, rewritten at each start. Without one, the user's private runtime folder is used.
Result<std::filesystem::path> write_icon_folder(std::span<const std::uint8_t> png, std::filesystem::path folder) {
    if (folder.empty()) folder = std::filesystem::path(g_get_user_runtime_dir()) / "quorla";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return fail("could not store the tray icon: " + std::string(g_strerror(errno)));
    std::filesystem::path file = folder / (std::string(kIconName) + ".png");
    GError* raw = nullptr;
    if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()), static_cast<gssize>(png.size()),
                             &raw)) {
        GErrorPtr error(raw);
        return fail("could not store the tray icon: " + std::string(error ? error->message : "unknown error"));
    }
    return folder;
}

// Without a status-notifier host the library shows a GTK status icon instead, and on each change
// of it looks for the icon folder in the default icon theme's search path. Its search stops
// early only on a match: on a miss it reads on past the end of the path list until it meets a
// non-null word, one word later under glibc's allocator (the next block's header), but through
// thousands of zeroed words up to an unmapped page under AddressSanitizer's. With the folder
// already in the list the search always ends on it.
void add_to_icon_search_path(const std::filesystem::path& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(paths[i], folder.c_str()) == 0;
    g_strfreev(paths);
    if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// The status-notifier watcher the library registers the icon with, on the session bus.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// How long the close button waits for the watcher's answer.
constexpr gint kWatcherTimeoutMs = 1000;

enum class Watcher { Absent, WithHost, WithoutHost };

// Whether a status-notifier watcher runs and whether a host (a panel that draws the icons) has
// registered with it. A watcher that does not answer the question shows nothing to count on.
Watcher status_notifier_watcher() {
    GErrorPtr error;
    GError* raw = nullptr;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    error.reset(raw);
    if (!bus) return Watcher::Absent;
    raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs, nullptr, &raw);
    error.reset(raw);
    if (!reply) {
        const bool absent = error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
        return absent ? Watcher::Absent : Watcher::WithoutHost;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return host ? Watcher::WithHost : Watcher::WithoutHost;
}

class AppIndicatorTray final : public TrayIcon {
public:
    AppIndicatorTray(GRef<AppIndicator> indicator, GRef<GtkWidget> menu,
                     std::map<std::string, GtkWidget*, std::less<>> items)
        : m_indicator(std::move(indicator)), m_menu(std::move(menu)), m_items(std::move(items)) {}

    Status set_label(std::string_view id, std::string_view label) override {
        auto item = m_items.find(id);
        if (item == m_items.end()) return fail("no menu item " + std::string(id));
        gtk_menu_item_set_label(GTK_MENU_ITEM(item->second), std::string(label).c_str());
        return {};
    }

    // The library registers the icon with a status-notifier watcher when one runs, and only
    // without one falls back to an X tray icon. Asked afresh each time: its own signal reports
    // only the first connection.
    bool is_shown() const override {
        switch (status_notifier_watcher()) {
            case Watcher::WithHost: return true;
            case Watcher::WithoutHost: return false;
            case Watcher::Absent: return x_system_tray_runs();
        }
        return false;
    }

private:
    GRef<AppIndicator> m_indicator;
    GRef<GtkWidget> m_menu;
    // Owned by m_menu.
    std::map<std::string, GtkWidget*, std::less<>> m_items;
};

Result<std::unique_ptr<TrayIcon>> build(TraySpec spec) {
    const auto& loaded = appindicator_library();
    if (!loaded) return fail("could not create the tray icon: " + loaded.error());
    const AppIndicatorLibrary& library = *loaded;
    if (auto checked = check_png(spec.icon_png); !checked) return fail(checked.error());

    GRef<GtkWidget> menu(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    auto on_menu = std::make_shared<std::function<void(std::string_view)>>(std::move(spec.on_menu));
    std::map<std::string, GtkWidget*, std::less<>> items;
    for (const auto& entry : spec.menu) {
        GtkWidget* widget =
            entry.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.label.c_str());
        if (!entry.is_separator()) {
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ActivateClosure{entry.id, on_menu},
                                  free_closure, GConnectFlags{});
            items.emplace(entry.id, widget);
        }
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), widget);
    }

    TRY_ASSIGN(std::filesystem::path folder, write_icon_folder(spec.icon_png, spec.icon_folder));
    add_to_icon_search_path(folder);
    GRef<AppIndicator> indicator(
        library.new_with_path("quorla", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str()));
    if (!indicator) return fail("could not create the tray icon");
    // Without a status-notifier watcher the library falls back to an X tray icon (GTK's status
    // icon), which exists only on X: elsewhere (Wayland) it fails on every start, and no tray
    // could show it anyway. The class's fallback is the library's documented point of change.
    if (!is_x_display()) reinterpret_cast<AppIndicatorClass*>(G_OBJECT_GET_CLASS(indicator.get()))->fallback = nullptr;
    g_signal_connect_data(indicator.get(), "connection-changed", G_CALLBACK(on_connection_changed),
                          new std::string(spec.tooltip), free_title, GConnectFlags{});
    library.set_menu(indicator.get(), GTK_MENU(menu.get()));
    library.set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    return std::unique_ptr<TrayIcon>(
        std::make_unique<AppIndicatorTray>(std::move(indicator), std::move(menu), std::move(items)));
}

}  // namespace

TrayFactory appindicator_tray_factory() { return build; }

}  // namespace quorla::platform::gtk

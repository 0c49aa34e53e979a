#include "platform/linux/gtk/gtk_shell.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/guarded.h"
#include "platform/events.h"
#include "platform/linux/gtk/app_scheme.h"
#include "platform/linux/gtk/file_dialogs.h"
#include "platform/linux/gtk/glib_log.h"
#include "platform/linux/gtk/gobject_ptr.h"
#include "platform/linux/gtk/main_window.h"
#include "platform/linux/gtk/message_boxes.h"
#include "platform/linux/gtk/start_failure_dialog.h"
#include "platform/linux/gtk/navigation_policy.h"
#include "platform/linux/gtk/tooltip_input.h"
#include "platform/linux/gtk/page_storage.h"
#include "platform/linux/gtk/script_bridge.h"
#include "platform/linux/gtk/software_rendering.h"
#include "platform/linux/gtk/url_opener.h"
#include "platform/linux/gtk/web_process_watch.h"
#include "platform/linux/gtk/window_fit.h"
#include "platform/linux/gtk/window_icons.h"
#include "platform/shell_plugins.h"

namespace quorla::platform::gtk {

namespace {

// A posted task, owned by GLib until it has run or its source is gone.
gboolean run_task(gpointer data) {
    run_guarded("Main-thread task", *static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
}
void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The application's life cycle: start-up, its window, the page, and the exit. Both the Shell
// and the PluginHost ask for `window` and `open_url`; one definition serves both.
class GtkShell final : public Shell, private PluginHost {
public:
    GtkShell(const AppContext& context, ShellHandlers handlers, GtkShellOptions options)
        : m_context(context),
          m_handlers(std::move(handlers)),
          m_options(std::move(options)),
          m_main(context.window.label),
          m_plugins(*this),
          m_bridge({.shell = *this,
                    .window = std::string(m_main.label()),
                    .page_uri = [this] { return m_view ? webkit_web_view_get_uri(m_view) : nullptr; },
                    .route =
                        [this](CommandRequest request) {
                            return m_plugins.handle(request) || m_handlers.command(std::move(request));
                        }}) {}

    Status build() {
        forward_glib_log();
        use_software_rendering_without_gpu();  // before any web view exists
        if (!m_options.program_name.empty()) g_set_prgname(m_options.program_name.c_str());
        if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
        GApplicationFlags flags = m_options.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
        m_application.reset(gtk_application_new(m_options.application_id.c_str(), flags));
        if (!m_application) return fail("invalid application identifier " + m_options.application_id);
        g_signal_connect(m_application.get(), "notify::is-registered", G_CALLBACK(on_registered), this);
        g_signal_connect(m_application.get(), "startup", G_CALLBACK(on_startup), this);
        g_signal_connect(m_application.get(), "activate", G_CALLBACK(on_activate), this);
        return {};
    }

protected:
    void deliver(std::string_view event, const Json& payload) override {
        post_to_main([this, script = event_script(event, payload)] {
            if (!m_view) return;  // no window to take it: dropped
            webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    }

public:
    void post_to_main(std::function<void()> task) override {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
    }

    void request_exit(int code) override {
        post_to_main([this, code] { exit_requested(code); });  // guarded as every posted task
    }

    void quit_from_outside() override {
        post_to_main([this] { exit_requested(std::nullopt); });
    }

    void quit_by_user(std::optional<int> code) override {
        post_to_main([this, code] { exit_requested(code, true); });
    }

    Window* window(std::string_view label) override {
        return label == m_main.label() && m_main.widget() ? &m_main : nullptr;
    }

    Status open_url(std::string_view url) override { return open_external_url(url); }

    Status write_clipboard(std::string_view text) override {
        if (text.size() > static_cast<std::size_t>(G_MAXINT)) return fail("the text is too long to copy");
        GdkDisplay* display = gdk_display_get_default();
        GtkClipboard* clipboard = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
        if (!clipboard) return fail("no clipboard");
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // A clipboard manager, where one runs, takes the text over when the program ends; without
        // one the text goes with the program, as the desktop's clipboard works.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return {};
    }
    bool may_write_file(std::string_view path) const override { return m_plugins.file_scope().may_write(path); }

    Status set_theme(Window&, WindowTheme theme) override {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return fail("no display settings");
        // "System" goes back to what the desktop chose before the page asked for anything.
        if (!m_system_prefers_dark) {
            gboolean dark = FALSE;
            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
            m_system_prefers_dark = dark != FALSE;
        }
        const bool dark = theme == WindowTheme::Dark || (theme == WindowTheme::System && *m_system_prefers_dark);
        // Setting it restyles every widget even when the value is unchanged, and the page asks at
        // every start, while its first screen waits on this thread for its answers.
        gboolean current = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
        if ((current != FALSE) != dark)
            g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        return {};
    }

    void run_dialog(DialogRequest request, std::function<void(DialogAnswer)> done) override {
        run_file_dialog(m_main.widget(), request, std::move(done));
    }

    void run_message(MessageRequest request, std::function<void(MessageAnswer)> done) override {
        run_message_box(m_main.widget(), m_context.window.title, std::move(request), std::move(done));
    }

    int run() override {
        int status = g_application_run(G_APPLICATION(m_application.get()), 0, nullptr);
        return m_exit_status ? m_exit_status : status;
    }

private:
    // --- start-up -------------------------------------------------------------------------

    static void on_startup(GApplication* application, gpointer self_pointer) {
        auto* self = static_cast<GtkShell*>(self_pointer);
        // The application lives on with its window hidden; only an exit request ends it.
        g_application_hold(application);
        self->add_quit_command();
        // The window takes the page that is loading already (on_registered) and is shown at once,
        // before setup: the desktop maps it and the engine lays the page out at the window's size
        // while setup runs. The page's requests and commands wait in the event loop, which turns
        // again only after setup.
        run_guarded("Creating the window", [self] {
            self->create_window();
            gtk_widget_show_all(GTK_WIDGET(self->m_main.widget()));
            gtk_window_present(self->m_main.widget());
        });
        Status ready = fail("the setup hook failed");
        run_guarded("Setup", [&] { ready = self->m_handlers.setup(); });
        if (!ready) {
            std::fputs(("Quorla could not start: " + ready.error() + "\n").c_str(), stderr);
            std::fflush(stderr);
            self->m_exit_status = 1;
            // The reason in a window of its own, in the main window's place; the program ends
            // once it is closed.
            if (GtkWindow* main = self->m_main.widget()) gtk_widget_hide(GTK_WIDGET(main));
            show_start_failure(GTK_APPLICATION(application), ready.error(),
                               [application] { g_application_quit(application); });
            return;
        }
    }

    // Ctrl+Q in the window is the desktop's quit command: an exit request as the system makes
    // it, so a running recording is stopped and saved before the program ends.
    void add_quit_command() {
        GRef<GSimpleAction> quit(g_simple_action_new("quit", nullptr));
        g_signal_connect(quit.get(), "activate", G_CALLBACK(on_quit_command), this);
        g_action_map_add_action(G_ACTION_MAP(m_application.get()), G_ACTION(quit.get()));
        const char* keys[] = {"<Primary>q", nullptr};
        gtk_application_set_accels_for_action(m_application.get(), "app.quit", keys);
    }

    static void on_quit_command(GSimpleAction*, GVariant*, gpointer self_pointer) {
        static_cast<GtkShell*>(self_pointer)->quit_by_user(std::nullopt);
    }

    static void on_activate(GApplication*, gpointer self_pointer) {
        auto* self = static_cast<GtkShell*>(self_pointer);
        if (!self->m_main.widget()) return;
        // The first activation is the start's own: its window is on screen already (on_startup).
        if (!self->m_activated_once) {
            self->m_activated_once = true;
            return;
        }
        // A second launch of the application: the desktop's way of asking to reopen it.
        RunEvent event{.kind = RunEvent::Kind::Reopen, .has_visible_windows = self->m_main.is_visible()};
        run_guarded("Reopening", [&] { self->m_handlers.run_event(event); });
    }

    // The page's web view and its load start as soon as the application knows it is the one
    // that runs (its name is registered): the web engine's processes take several hundred
    // milliseconds to start, and GTK's own start-up (its look-ups of the desktop's session
    // services on the bus) and setup then run while they do. A second launch, which hands its
    // request to the running one, never loads a page.
    static void on_registered(GApplication* application, GParamSpec*, gpointer self_pointer) {
        auto* self = static_cast<GtkShell*>(self_pointer);
        if (!g_application_get_is_registered(application) || g_application_get_is_remote(application) || self->m_view)
            return;
        if (self->m_handlers.starting) run_guarded("Starting", [self] { self->m_handlers.starting(); });
        run_guarded("Loading the page", [self] { self->start_page(); });
    }

    void start_page() {
        m_web_context = new_page_context(m_handlers.page_storage_dir);
        register_app_scheme(m_web_context.get(), m_context);
        GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
        m_bridge.connect(content.get());
        // Held by this shell until the window takes it.
        m_view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(), "user-content-manager", content.get(), nullptr)));
        keep_navigation_on_app_pages(m_view);
        let_clicks_through_tooltips(m_view);
        watch_web_process(
            m_view, [this] { return m_main.widget(); },
            [this](const WebProcessEnd& end) {
                RunEvent event{.kind = RunEvent::Kind::PageProcessEnded,
                               .page_process_reason = std::string(end.reason)};
                run_guarded("Reporting the end of the page's web process", [&] { m_handlers.run_event(event); });
            });
        show_script_dialogs_as_message_boxes(m_view, *this);
        webkit_web_view_load_uri(m_view, kStartUri);
    }

    // --- the window and the run loop --------------------------------------------------------

    void create_window() {
        const WindowConfig& config = m_context.window;
        if (!m_view) start_page();
        GtkWidget* window = gtk_application_window_new(m_application.get());
        gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
        set_window_icons(GTK_WINDOW(window), m_context);
        // The asked size where it fits the screen's work area (a 1366 x 768 screen is lower).
        const WindowSize size = fitted_window_size({config.width, config.height}, {config.min_width, config.min_height},
                                                   screen_work_area());
        gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
        GdkGeometry geometry{};
        geometry.min_width = config.min_width;
        geometry.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(m_view));
        g_object_unref(m_view);  // the window's from here on
        m_main.attach(GTK_WINDOW(window));
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_pointer) {
        auto* self = static_cast<GtkShell*>(self_pointer);
        WindowEvent event{.kind = WindowEvent::Kind::CloseRequested};
        run_guarded("Closing the window", [&] { self->m_handlers.window_event(self->m_main, event); });
        return event.prevent_close ? TRUE : FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer self_pointer) {
        auto* self = static_cast<GtkShell*>(self_pointer);
        self->m_view = nullptr;
        self->m_main.attach(nullptr);
    }

    void exit_requested(std::optional<int> code, bool by_user = false) {
        // One question at a time: the user's quit while it is open is the same quit.
        if (by_user && m_asking_to_quit) return;
        RunEvent event{.kind = RunEvent::Kind::ExitRequested, .exit_code = code, .by_user = by_user};
        m_handlers.run_event(event);
        if (event.ask_first) {
            m_asking_to_quit = true;
            // The question is modal: the page holds its prompts back while it is open.
            emit(events::kQuitQuestion, Json{{"open", true}});
            ask_before_quit(m_main.widget(), m_context.window.title, *event.ask_first, [this, code](bool quit) {
                m_asking_to_quit = false;
                emit(events::kQuitQuestion, Json{{"open", false}});
                if (quit) exit_requested(code);
            });
            return;
        }
        if (event.prevent_exit) return;
        m_exit_status = code.value_or(0);
        g_application_quit(G_APPLICATION(m_application.get()));
    }

    const AppContext& m_context;
    ShellHandlers m_handlers;
    GtkShellOptions m_options;
    GRef<GtkApplication> m_application;
    GRef<WebKitWebContext> m_web_context;
    MainWindow m_main;
    WebKitWebView* m_view = nullptr;  // this shell's until the window takes it (create_window)
    ShellPlugins m_plugins;
    ScriptBridge m_bridge;
    std::optional<bool> m_system_prefers_dark;
    bool m_activated_once = false;
    bool m_asking_to_quit = false;
    int m_exit_status = 0;
};

}  // namespace

Result<std::unique_ptr<Shell>> build_gtk_shell(const AppContext& context, ShellHandlers handlers,
                                               GtkShellOptions options) {
    auto shell = std::make_unique<GtkShell>(context, std::move(handlers), std::move(options));
    TRY(shell->build());
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace quorla::platform::gtk

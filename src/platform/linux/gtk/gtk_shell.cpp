#include "platform/linux/gtk/gtk_shell.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/log.h"
#include "platform/fault_signal_stack.h"
#include "platform/linux/gtk/gobject_ptr.h"
#include "platform/linux/gtk/software_rendering.h"
#include "platform/linux/gtk/url_opener.h"
#include "platform/linux/gtk/window_icons.h"
#include "platform/shell_plugins.h"

namespace quorla::platform::gtk {

namespace {

constexpr const char* kScheme = "quorla";
constexpr const char* kStartUri = "quorla://localhost/";
constexpr const char* kHandlerName = "quorla";
// The shell's script interface, served beside the embedded files.
constexpr std::string_view kIpcScriptPath = "/__quorla/ipc.js";
constexpr std::string_view kIpcScript = R"js(// The shell's script interface: commands and events.
const channel = window.webkit.messageHandlers.quorla;

export async function invoke(command, args = {}) {
  const answer = JSON.parse(await channel.postMessage(JSON.stringify({ command, args })));
  if ("error" in answer) throw answer.error;
  return answer.value;
}

export function listen(event, handler) {
  const forward = (e) => { if (e.detail.event === event) handler(e.detail); };
  window.addEventListener("quorla:event", forward);
  return () => window.removeEventListener("quorla:event", forward);
}
)js";

bool is_app_uri(std::string_view uri) { return uri.starts_with("quorla://localhost/") || uri == "quorla://localhost"; }

// Runs `work` from a GLib callback: nothing may unwind through GLib's C frames, so a failure is
// logged under `what` instead.
template <class Work>
void guarded(const char* what, Work&& work) noexcept {
    try {
        work();
    } catch (const std::exception& e) {
        log::error(std::string(what) + " failed", {{"error", e.what()}});
    } catch (...) {
        log::error(std::string(what) + " failed", {{"error", "unknown exception"}});
    }
}

// GLib, GTK and WebKit log through GLib: their records go to the application's log lines, under
// the same filter (debug records are dropped).
GLogWriterOutput forward_glib_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].value)
            message = fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                           : std::string_view(static_cast<const char*>(fields[i].value),
                                                              static_cast<std::size_t>(fields[i].length));
    }
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        log::error(message);
    else if (level & G_LOG_LEVEL_WARNING)
        log::warn(message);
    else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        log::info(message);
    return G_LOG_WRITER_HANDLED;
}

// A posted task, owned by GLib until it has run or its source is gone.
gboolean run_task(gpointer data) {
    guarded("Main-thread task", *static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
}
void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

class GtkShell;

class MainWindow final : public Window {
public:
    explicit MainWindow(std::string label) : m_label(std::move(label)) {}

    void attach(GtkWindow* window) { m_window = window; }
    GtkWindow* widget() const { return m_window; }

    std::string_view label() const override { return m_label; }
    Status show() override {
        if (!m_window) return fail("the window is gone");
        gtk_widget_show_all(GTK_WIDGET(m_window));
        return {};
    }
    Status hide() override {
        if (!m_window) return fail("the window is gone");
        gtk_widget_hide(GTK_WIDGET(m_window));
        return {};
    }
    Status unminimize() override {
        if (!m_window) return fail("the window is gone");
        gtk_window_deiconify(m_window);
        return {};
    }
    Status set_focus() override {
        if (!m_window) return fail("the window is gone");
        gtk_window_present(m_window);
        return {};
    }
    bool is_visible() const override { return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window)); }

private:
    std::string m_label;
    GtkWindow* m_window = nullptr;  // owned by the GtkApplication; null once destroyed
};

// A native file dialog waiting for the user; owns the dialog until it answers.
struct PendingDialog {
    GRef<GtkFileChooserNative> dialog;
    std::function<void(DialogAnswer)> done;
};

std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item; item = item->next) paths.emplace_back(static_cast<char*>(item->data));
    g_slist_free_full(files, g_free);
    return paths;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    guarded("Answering a file dialog", [&] {
        DialogAnswer answer;
        if (response == GTK_RESPONSE_ACCEPT) answer = chosen_files(GTK_FILE_CHOOSER(dialog));
        pending->done(std::move(answer));
    });
}

// Creates each folder that is missing and sets every one to mode 0700.
Status make_private_folders(std::initializer_list<std::filesystem::path> folders) {
    for (const auto& folder : folders) {
        std::error_code error;
        std::filesystem::create_directory(folder, error);
        if (error) return fail(folder.string() + ": " + error.message());
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     error);
        if (error) return fail(folder.string() + ": " + error.message());
    }
    return {};
}

// A message box waiting for the user.
struct PendingMessage {
    std::function<void(MessageAnswer)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingMessage> pending(static_cast<PendingMessage*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Escape and the close button answer as Cancel does.
    guarded("Answering a message box", [&] { pending->done(response == GTK_RESPONSE_OK); });
}

// Both the Shell and the PluginHost ask for `window` and `open_url`; one definition serves both.
class GtkShell final : public Shell, private PluginHost {
public:
    GtkShell(const AppContext& context, ShellHandlers handlers, GtkShellOptions options)
        : m_context(context), m_handlers(std::move(handlers)), m_options(std::move(options)),
          m_main(context.window.label), m_plugins(*this) {}

    Status build() {
        // GLib accepts one writer per process.
        static std::once_flag log_writer;
        std::call_once(log_writer, [] { g_log_set_writer_func(forward_glib_log, nullptr, nullptr); });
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

    void emit(std::string_view event, const Json& payload) override {
        std::string script = "window.dispatchEvent(new CustomEvent(\"quorla:event\",{detail:{event:" +
                             to_compact_json(Json(std::string(event))) + ",payload:" + to_compact_json(payload) +
                             "}}))";
        post_to_main([this, script = std::move(script)] {
            if (!m_view) return;  // no window to take it: dropped
            webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    }

    void post_to_main(std::function<void()> task) override {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
    }

    void request_exit(int code) override {
        post_to_main([this, code] { exit_requested(code); });  // guarded as every posted task
    }

    void quit_from_outside() override {
        post_to_main([this] { exit_requested(std::nullopt); });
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
        bool save = request.kind == DialogRequest::Kind::Save;
        GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
        std::string title = request.title.empty() ? (save ? "Save" : "Open") : request.title;
        auto pending = std::make_unique<PendingDialog>();
        pending->dialog.reset(gtk_file_chooser_native_new(title.c_str(), m_main.widget(), action,
                                                          save ? "_Save" : "_Open", "_Cancel"));
        pending->done = std::move(done);
        auto* chooser = GTK_FILE_CHOOSER(pending->dialog.get());
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            std::filesystem::path start(request.default_path);
            if (start.has_parent_path() && start.is_absolute())
                gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
            if (start.has_filename()) gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
        } else {
            gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
        }
        for (const FileFilter& wanted : request.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
            gtk_file_filter_set_name(filter, wanted.name.c_str());
            for (const std::string& extension : wanted.extensions)
                gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), pending.get());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        pending.release();  // on_dialog_response takes it back
    }

    void run_message(MessageRequest request, std::function<void(MessageAnswer)> done) override {
        const std::string& title = request.title.empty() ? m_context.window.title : request.title;
        const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
        GtkWidget* dialog = gtk_message_dialog_new(m_main.widget(), flags,
                                                   request.cancellable ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_NONE, "%s", request.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        const gint safe = request.cancellable ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK;
        if (request.cancellable) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
        // Enter answers with the safe choice: a question that deletes something is never
        // confirmed by a key pressed out of habit.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), safe);
        if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), safe))
            gtk_widget_grab_focus(button);
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new PendingMessage{std::move(done)});
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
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
        guarded("Creating the window", [self] {
            self->create_window();
            gtk_widget_show_all(GTK_WIDGET(self->m_main.widget()));
            gtk_window_present(self->m_main.widget());
        });
        Status ready = fail("the setup hook failed");
        guarded("Setup", [&] { ready = self->m_handlers.setup(); });
        if (!ready) {
            std::fputs(("Quorla could not start: " + ready.error() + "\n").c_str(), stderr);
            std::fflush(stderr);
            self->m_exit_status = 1;
            g_application_quit(application);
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
        static_cast<GtkShell*>(self_pointer)->quit_from_outside();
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
        guarded("Reopening", [&] { self->m_handlers.run_event(event); });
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
        guarded("Loading the page", [self] { self->start_page(); });
    }

    void start_page() {
        WebKitWebContext* web_context = page_context();
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
        webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, this, nullptr);

        GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandlerName, nullptr);
        g_signal_connect(content.get(), "script-message-with-reply-received::quorla", G_CALLBACK(on_command_message),
                         this);

        // Held by this shell until the window takes it.
        m_view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                                "user-content-manager", content.get(), nullptr)));
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(m_view, "script-dialog", G_CALLBACK(on_script_dialog), this);
        webkit_web_view_load_uri(m_view, kStartUri);
    }

    void create_window() {
        const WindowConfig& config = m_context.window;
        if (!m_view) start_page();
        GtkWidget* window = gtk_application_window_new(m_application.get());
        gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
        set_window_icons(GTK_WINDOW(window), m_context);
        gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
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

    // The page's web context. What the page keeps (local storage with unsaved drafts, the
    // theme, the guide's progress) and the engine's caches go to the folder the application
    // names, private to the user; never to the engine's shared per-user folders.
    WebKitWebContext* page_context() {
        GRef<WebKitWebsiteDataManager> manager;
        if (m_handlers.page_storage_dir) {
            const std::filesystem::path dir = m_handlers.page_storage_dir();
            if (dir.empty()) {
                // The application could not name its folder (its start fails): nothing is kept.
                manager.reset(webkit_website_data_manager_new_ephemeral());
            } else if (auto made = make_private_folders({dir, dir / "data", dir / "cache"}); made) {
                manager.reset(webkit_website_data_manager_new("base-data-directory", (dir / "data").c_str(),
                                                              "base-cache-directory", (dir / "cache").c_str(), nullptr));
            } else {
                // Better forgotten at exit than kept where another data folder would see it.
                log::warn("The page's storage is kept in memory only", {{"error", made.error()}});
                manager.reset(webkit_website_data_manager_new_ephemeral());
            }
        }
        m_web_context.reset(manager ? webkit_web_context_new_with_website_data_manager(manager.get())
                                    : webkit_web_context_new());
        return m_web_context.get();
    }

    // --- windows and the run loop -----------------------------------------------------------

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_pointer) {
        auto* self = static_cast<GtkShell*>(self_pointer);
        WindowEvent event{.kind = WindowEvent::Kind::CloseRequested};
        guarded("Closing the window", [&] { self->m_handlers.window_event(self->m_main, event); });
        return event.prevent_close ? TRUE : FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer self_pointer) {
        auto* self = static_cast<GtkShell*>(self_pointer);
        self->m_view = nullptr;
        self->m_main.attach(nullptr);
    }

    void exit_requested(std::optional<int> code) {
        RunEvent event{.kind = RunEvent::Kind::ExitRequested, .exit_code = code};
        m_handlers.run_event(event);
        if (event.prevent_exit) return;
        m_exit_status = code.value_or(0);
        g_application_quit(G_APPLICATION(m_application.get()));
    }

    // --- the page -------------------------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_pointer) {
        guarded("Serving the interface", [&] { static_cast<GtkShell*>(self_pointer)->serve(request); });
    }

    void serve(WebKitURISchemeRequest* request) {
        std::string_view path = webkit_uri_scheme_request_get_path(request);
        std::optional<ServedAsset> asset;
        if (path == kIpcScriptPath)
            asset = ServedAsset{"text/javascript", std::string(kIpcScript), std::nullopt};
        else
            asset = serve_asset(m_context, path);
        if (!asset) {
            GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found"));
            webkit_uri_scheme_request_finish_error(request, error.get());
            return;
        }
        GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
        GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        GRef<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->body.size())));
        webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
        if (asset->content_security_policy) {
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
            webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        }
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self_pointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* self = static_cast<GtkShell*>(self_pointer);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view target = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Nothing else ever loads in the window; links to the outside open in the user's apps.
        webkit_policy_decision_ignore(decision);
        if (is_external_url(target)) {
            if (auto opened = self->open_url(target); !opened)
                log::warn("Could not open link", {{"error", opened.error()}});
        }
        return TRUE;
    }

    // The page's alert and confirm show as the application's own message boxes, not as
    // WebKit's, which name the page's address and put the focus on OK.
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self_pointer) {
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
        gboolean handled = FALSE;
        webkit_script_dialog_ref(dialog);  // until the box answers
        guarded("Showing the page's dialog", [&] {
            const char* text = webkit_script_dialog_get_message(dialog);
            MessageRequest request{.message = text ? text : "", .cancellable = type == WEBKIT_SCRIPT_DIALOG_CONFIRM};
            static_cast<GtkShell*>(self_pointer)->run_message(std::move(request), [dialog, type](MessageAnswer answer) {
                if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                    webkit_script_dialog_confirm_set_confirmed(dialog, answer && *answer);
                webkit_script_dialog_close(dialog);
                webkit_script_dialog_unref(dialog);
            });
            handled = TRUE;
        });
        if (!handled) webkit_script_dialog_unref(dialog);  // WebKit shows its own instead
        return handled;
    }

    static gboolean on_command_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                       gpointer self_pointer) {
        // The web engine installs its fault handlers in this process when the first message
        // arrives (it needs its script engine for the message's value), without the flag that
        // lets them run after a stack overflow: add it back.
        keep_fault_handlers_on_signal_stack();
        guarded("Receiving a command", [&] { static_cast<GtkShell*>(self_pointer)->receive(message, reply); });
        return TRUE;
    }

    // Takes one command request from the page. Whatever happens, the page gets one answer: the
    // Reply answers for a request that is dropped.
    void receive(JSCValue* message, WebKitScriptMessageReply* reply) {
        webkit_script_message_reply_ref(reply);
        JSCContext* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
        auto answer = std::make_shared<Reply>([this, reply, js_context](Result<Json> result) {
            Json wrapped = Json::object();
            if (result)
                wrapped["value"] = std::move(*result);
            else
                wrapped["error"] = result.error();
            std::string text = to_compact_json(wrapped);
            // The reply belongs to the main thread.
            post_to_main([reply, js_context, text = std::move(text)] {
                GRef<JSCValue> value(jsc_value_new_string(js_context, text.c_str()));
                webkit_script_message_reply_return_value(reply, value.get());
                webkit_script_message_reply_unref(reply);
                g_object_unref(js_context);
            });
        });

        const char* page = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
        if (!page || !is_app_uri(page)) {
            answer->send(fail("commands are only accepted from the application's own pages"));
            return;
        }
        GCharPtr raw(jsc_value_to_string(message));
        auto parsed = read_request_json(raw ? raw.get() : "");
        if (!parsed) {
            answer->send(fail(parsed.error()));
            return;
        }
        if (!parsed->is_object() || !(*parsed)["command"].is_string()) {
            answer->send(fail("malformed command request"));
            return;
        }
        CommandRequest request{.name = (*parsed)["command"].get<std::string>(),
                               .args = parsed->contains("args") ? (*parsed)["args"] : Json::object(),
                               .window = std::string(m_main.label()),
                               .reply = answer};
        if (m_plugins.handle(request)) return;
        std::string name = request.name;
        if (!m_handlers.command(std::move(request))) answer->send(fail("command " + name + " not found"));
    }

    const AppContext& m_context;
    ShellHandlers m_handlers;
    GtkShellOptions m_options;
    GRef<GtkApplication> m_application;
    GRef<WebKitWebContext> m_web_context;
    MainWindow m_main;
    WebKitWebView* m_view = nullptr;  // this shell's until the window takes it (create_window)
    ShellPlugins m_plugins;
    std::optional<bool> m_system_prefers_dark;
    bool m_activated_once = false;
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

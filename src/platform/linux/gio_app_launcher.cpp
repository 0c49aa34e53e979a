#include "platform/linux/gio_app_launcher.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "core/guarded.h"
#include "core/log.h"
#include "platform/child_process.h"

namespace quorla::platform {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GListFree {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};

const char* content_type(HandlerKind kind) {
    switch (kind) {
        case HandlerKind::MailLink: return "x-scheme-handler/mailto";
        case HandlerKind::CalendarFile: return "text/calendar";
        case HandlerKind::Folder: return "inode/directory";
    }
    return "application/octet-stream";
}

// The candidates of `kind` in GIO's order (default first, then recommended, then fallback),
// the first of each id kept. Each entry owns a reference.
std::vector<GRef<GAppInfo>> candidates(HandlerKind kind) {
    std::unique_ptr<GList, GListFree> all(g_app_info_get_all_for_type(content_type(kind)));
    std::vector<GRef<GAppInfo>> out;
    std::set<std::string> seen;
    for (GList* item = all.get(); item; item = item->next) {
        auto* info = G_APP_INFO(item->data);
        const char* id = g_app_info_get_id(info);
        if (!id || !seen.insert(id).second) continue;
        out.emplace_back(G_APP_INFO(g_object_ref(info)));
    }
    return out;
}

std::string app_name(GAppInfo* info) {
    // The Name key as written, not its translation for the user's locale.
    if (G_IS_DESKTOP_APP_INFO(info)) {
        if (gchar* name = g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(info), "Name")) {
            std::string out = name;
            g_free(name);
            return out;
        }
    }
    const char* name = g_app_info_get_name(info);
    return name ? name : "";
}

// One launch in flight: what to open, with what, and whom to tell.
struct Launch {
    std::string uri;
    GRef<GAppInfo> app;  // null: the system default for the URI
    LaunchConfirmation confirmed;
    GList uris{};  // the one-element list of `uri`, alive as long as the launch
};

void finish(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
    GError* error = nullptr;
    const gboolean launched = launch->app ? g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error)
                                          : g_app_info_launch_default_for_uri_finish(result, &error);
    if (error) {
        // The message may quote the command line, and with it the address or file: only the
        // error's kind is logged.
        log::warn("Could not launch the application",
                  {{"domain", g_quark_to_string(error->domain)}, {"code", std::to_string(error->code)}});
        g_error_free(error);
    }
    run_guarded("Launch confirmation", [&] { launch->confirmed(launched != FALSE); });
}

// A launch queued for the loop thread. It owns the launch until the loop starts it; a launch
// the loop never starts (the launcher ended first) is freed with its source, unconfirmed.
struct Queued {
    std::unique_ptr<Launch> launch;
};

void free_queued(gpointer data) { delete static_cast<Queued*>(data); }

// Runs on the loop thread, so that GIO delivers the result there.
gboolean start(gpointer data) {
    Launch* launch = static_cast<Queued*>(data)->launch.release();
    if (launch->app) {
        launch->uris.data = launch->uri.data();
        g_app_info_launch_uris_async(launch->app.get(), &launch->uris, nullptr, nullptr, finish, launch);
    } else {
        g_app_info_launch_default_for_uri_async(launch->uri.c_str(), nullptr, nullptr, finish, launch);
    }
    return G_SOURCE_REMOVE;
}

class GioAppLauncher final : public AppLauncher {
public:
    GioAppLauncher() : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
        m_thread = std::thread([this] {
            run_guarded("Application launcher", [this] {
                g_main_context_push_thread_default(m_context);
                g_main_loop_run(m_loop);
                g_main_context_pop_thread_default(m_context);
            });
        });
    }

    ~GioAppLauncher() override {
        // Queued rather than called here: a quit before the loop runs would be lost.
        g_main_context_invoke(
            m_context,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    std::vector<InstalledApp> handlers(HandlerKind kind) override {
        std::vector<InstalledApp> out;
        for (const auto& info : candidates(kind)) out.push_back({g_app_info_get_id(info.get()), app_name(info.get())});
        return out;
    }

    std::optional<LaunchRefusal> open_uri(std::string_view uri, HandlerKind kind,
                                          std::optional<std::string_view> app_id,
                                          LaunchConfirmation confirmed) override {
        auto launch = std::make_unique<Launch>(Launch{std::string(uri), nullptr, std::move(confirmed)});
        if (!g_uri_is_valid(launch->uri.c_str(), G_URI_FLAGS_NONE, nullptr)) return LaunchRefusal::InvalidUri;
        if (app_id) {
            for (auto& info : candidates(kind)) {
                if (*app_id == g_app_info_get_id(info.get())) {
                    launch->app = std::move(info);
                    break;
                }
            }
            if (!launch->app) return LaunchRefusal::UnknownApp;
        }
        g_main_context_invoke_full(m_context, G_PRIORITY_DEFAULT, start, new Queued{std::move(launch)}, free_queued);
        return std::nullopt;
    }

    std::optional<std::filesystem::path> desktop_entry(std::span<const std::string> ids) override {
        for (const auto& id : ids) {
            // Looks in the user's applications folder first, then in the system's.
            GRef<GDesktopAppInfo> info(g_desktop_app_info_new(id.c_str()));
            if (!info) continue;
            if (const char* file = g_desktop_app_info_get_filename(info.get())) return std::filesystem::path(file);
        }
        return std::nullopt;
    }

    EntryLaunch launch_desktop_entry(const std::filesystem::path& entry) override {
        // `gio launch` starts the entry as the desktop would and ends once it has.
        ChildSpec spec;
        spec.executable = "/usr/bin/gio";
        spec.args = {"launch", entry.string()};
        spec.environment = environment_without({});
        spec.stdin_stream = ChildStream::Null;
        spec.stdout_stream = ChildStream::Null;
        spec.stderr_stream = ChildStream::Null;
        // What it starts is the user's application, which lives on after this program.
        spec.ends_with_program = false;
        auto child = ChildProcess::spawn(spec);
        if (!child) return EntryLaunch::NotStarted;
        for (;;) {
            auto ended = child->try_wait();
            if (!ended) return EntryLaunch::Failed;
            if (*ended) return (*ended)->success() ? EntryLaunch::Launched : EntryLaunch::Failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    GMainContext* m_context;
    GMainLoop* m_loop;
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<AppLauncher> make_gio_app_launcher() { return std::make_unique<GioAppLauncher>(); }

}  // namespace quorla::platform

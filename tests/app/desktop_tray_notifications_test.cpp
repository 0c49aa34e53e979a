// The tray and the reminder notifications through the real desktop libraries, on a private X
// display and a private session bus that the test starts: a notification daemon (dunst) shows
// what libnotify sends, the tray comes up on a desktop without any status area, and it knows
// whether a tray host (a status-notifier host, or an X system tray) shows its icon.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/reminders.h"
#include "app/status_notifier_host.h"
#include "core/log.h"
#include "core/time.h"
#include "data/repository.h"
#include "data/summary_expectation.h"
#include "support/app_harness.h"
#include "app/tray.h"
#include "app/tray_icon.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "platform/linux/gtk/appindicator_tray.h"
#include "platform/linux/libnotify_notifier.h"
#include "support/poll.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::XDisplay;

// A session bus that activates nothing: only what the test starts is on it.
constexpr std::string_view kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// One display and one bus for the whole suite: libraries keep their session-bus connection for
// the life of the process, so the bus must outlive every test of it.
class PrivateDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_desktop = new Desktop(); }
    static void TearDownTestSuite() {
        // The process's own connection must not end the process when its bus goes away.
        if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(session, false);
            g_object_unref(session);
        }
        delete s_desktop;
        s_desktop = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_desktop->error.empty()) << s_desktop->error; }

    // A data folder of the test's own.
    static std::filesystem::path data_folder() { return s_desktop->temp / "data"; }
    static const std::string& s_bus_address() { return s_desktop->bus_address; }

    static std::map<std::string, std::string> environment() {
        return {{"DISPLAY", s_desktop->display->name()},
                {"DBUS_SESSION_BUS_ADDRESS", s_desktop->bus_address},
                {"XDG_CONFIG_HOME", (s_desktop->temp / "config").string()}};
    }

    // Runs `argv` to its end; its standard output, or nothing when it failed.
    static std::optional<std::string> run(const std::vector<std::string>& argv) {
        auto child = ChildProcess::start(argv, environment());
        if (!child) return std::nullopt;
        auto status = (*child)->wait(testing::hang_guard(10s));
        if (status != 0) return std::nullopt;
        return (*child)->out();
    }

private:
    struct Desktop {
        Desktop() {
            auto started = XDisplay::start(800, 600);
            if (!started) {
                error = started.error();
                return;
            }
            display = std::move(*started);
            std::ofstream(temp / "bus.conf") << kBusConfig;
            auto daemon = ChildProcess::start({"/usr/bin/dbus-daemon", "--nofork", "--print-address=1",
                                               "--config-file=" + (temp / "bus.conf").string()});
            if (!daemon) {
                error = daemon.error();
                return;
            }
            bus = std::move(*daemon);
            if (!bus->wait_for_output("\n", testing::hang_guard(10s))) {
                error = "the session bus did not start: " + bus->err();
                return;
            }
            bus_address = bus->out().substr(0, bus->out().find('\n'));
            std::filesystem::create_directories(temp / "config");
            std::filesystem::create_directories(temp / "runtime");
            // The libraries in this process find the display and the bus here.
            env.push_back(std::make_unique<testing::ScopedEnv>("DISPLAY", display->name()));
            env.push_back(std::make_unique<testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_address));
            env.push_back(std::make_unique<testing::ScopedEnv>("XDG_RUNTIME_DIR", (temp / "runtime").string()));
            env.push_back(std::make_unique<testing::ScopedEnv>("GDK_BACKEND", "x11"));
            env.push_back(std::make_unique<testing::ScopedEnv>("NO_AT_BRIDGE", "1"));
        }

        testing::TempDir temp;
        std::unique_ptr<XDisplay> display;
        std::unique_ptr<ChildProcess> bus;
        std::string bus_address;
        std::vector<std::unique_ptr<testing::ScopedEnv>> env;
        std::string error;
    };
    static inline Desktop* s_desktop = nullptr;
};

TEST_F(PrivateDesktop, NotificationDaemonShowsTitleAndBodyAsPlainText) {
    auto daemon = ChildProcess::start({"/usr/bin/dunst"}, environment());
    ASSERT_TRUE(daemon) << daemon.error();
    ASSERT_TRUE(testing::poll_until(
        [] {
            return run({"/usr/bin/dunstctl", "count", "displayed"}).has_value();
        },
        10s, [&] { return "the daemon does not answer: " + (*daemon)->err(); }, 50ms));

    auto notifier = platform::make_libnotify_notifier("Quorla");
    ASSERT_TRUE(notifier) << notifier.error();
    // Titles and names come from AI output; none of it may turn into markup.
    ASSERT_TRUE((*notifier)->show(
        {.title = "Due soon: Send <b>notes</b> & slides", .body = "Assigned to <i>Ana</i> — Due: 2026-05-10"}));
    ASSERT_TRUE(run({"/usr/bin/dunstctl", "close-all"}));

    std::optional<std::string> history;
    EXPECT_TRUE(testing::poll_until(
        [&] {
            history = run({"/usr/bin/dunstctl", "history"});
            return history && history->find("Ana") != std::string::npos;
        },
        5s, [&] { return history.value_or("no history"); }, 50ms));
    ASSERT_TRUE(history);
    auto json = parse_json(*history);
    ASSERT_TRUE(json) << *history;
    const Json& shown = (*json)["data"][0][0];
    EXPECT_EQ(shown["summary"]["data"], "Due soon: Send <b>notes</b> & slides");
    // The markup the daemon renders: the daemon's own bold title, then our body, both reading
    // exactly as the plain text given.
    EXPECT_EQ(shown["message"]["data"],
              "<b>Due soon: Send &lt;b&gt;notes&lt;/b&gt; &amp; slides</b>\n"
              "Assigned to &lt;i&gt;Ana&lt;/i&gt; — Due: 2026-05-10");
}

TEST_F(PrivateDesktop, NotifierReportsAMissingDaemon) {
    auto notifier = platform::make_libnotify_notifier("Quorla");
    ASSERT_TRUE(notifier) << notifier.error();
    auto shown = (*notifier)->show({.title = "Due soon: x", .body = "Due: 2026-05-10"});
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().empty());
}

// A notification service that takes every Notify call and answers none of them for 30 s, longer
// than any client waits: on a thread and a connection of its own, as another program on the bus.
class SlowNotificationService {
public:
    explicit SlowNotificationService(const std::string& address) {
        m_thread = std::thread([this, address] { serve(address); });
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, testing::hang_guard(10s), [&] { return m_ready; });
    }
    ~SlowNotificationService() {
        if (m_loop) g_main_loop_quit(m_loop);
        m_thread.join();
    }
    bool ready() {
        std::lock_guard lock(m_mutex);
        return m_ready;
    }
    std::vector<std::string> titles() {
        std::lock_guard lock(m_mutex);
        return m_titles;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
        auto* self = static_cast<SlowNotificationService*>(self_pointer);
        if (g_str_equal(method, "Notify")) {
            const gchar* title = nullptr;
            g_variant_get_child(parameters, 3, "&s", &title);
            std::lock_guard lock(self->m_mutex);
            self->m_titles.emplace_back(title);
        }
        // The answer comes after 30 s (or never, for a caller that asked for none).
        g_timeout_add_seconds(
            30,
            [](gpointer call) -> gboolean {
                g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(call),
                                                      g_variant_new("(u)", 1u));
                return G_SOURCE_REMOVE;
            },
            invocation);
    }

    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
            "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
            "</method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        bool owned = false;
        if (bus && node) {
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                owned = code == 1;
                g_variant_unref(reply);
            }
        }
        m_loop = g_main_loop_new(context, false);
        {
            std::lock_guard lock(m_mutex);
            m_ready = owned;
        }
        m_changed.notify_all();
        if (owned) g_main_loop_run(m_loop);
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    std::vector<std::string> m_titles;
};

// Five due items and a service that takes 30 s to answer: one pass hands each item over once
// without waiting for the service, and the next pass shows none of them again.
TEST_F(PrivateDesktop, ASlowNotificationServiceGetsEachReminderOnceAndHoldsUpNoPass) {
    SlowNotificationService service(s_bus_address());
    ASSERT_TRUE(service.ready()) << "the service did not take its name";
    testing::TempDir folder;
    auto repository = data::Repository::open(folder / "velmo_quint.db");
    ASSERT_TRUE(repository) << repository.error();
    AppState state;
    state.repository = std::move(*repository);
    data::Session meeting{
        .id = "m1", .title = "Weekly sync", .started_at = "2026-05-01T09:00:00+00:00", .status = "ready"};
    ASSERT_TRUE(state.repository->insert_session(meeting, false));
    const auto now = std::chrono::system_clock::now();
    std::vector<data::ActionItem> items;
    for (int i = 0; i < 5; ++i) {
        data::ActionItem item;
        item.id = "item" + std::to_string(i);
        item.session_id = "m1";
        item.title = "Task " + std::to_string(i);
        item.due_date = local_date(now);
        item.created_at = "2026-05-01T10:00:0" + std::to_string(i) + "+00:00";
        items.push_back(item);
    }
    data::AISummary summary{
        .id = "s1", .session_id = "m1", .content = "x", .model_used = "m", .created_at = "2026-05-01T10:00:00+00:00"};
    ASSERT_TRUE(
        state.repository->save_summary_with_items_version(summary, items, data::SummaryExpectation::unchecked()));

    auto notifier = platform::make_libnotify_notifier("Quorla");
    ASSERT_TRUE(notifier) << notifier.error();
    notifications::ReminderPass pass(**notifier, [now] { return now; });
    // The pass ends while the service has answered nothing yet: it waited on none of them.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pass.run(&state), 5);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the pass waited for the service";
    EXPECT_EQ(pass.run(&state), 0) << "shown items came back on the next pass";
    EXPECT_TRUE(testing::poll_until(
        [&] { return service.titles().size() >= 5; }, testing::hang_guard(10s),
        [&] { return std::to_string(service.titles().size()) + " notifications reached the service"; }, 20ms));
    const auto titles = service.titles();
    EXPECT_EQ(titles.size(), 5u);
    EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()).size(), 5u) << "an item was shown twice";
}

// Without any notification service, a pass with many due items says so once.
TEST_F(PrivateDesktop, APassWithoutANotificationServiceLogsOnce) {
    testing::TempDir folder;
    auto repository = data::Repository::open(folder / "velmo_quint.db");
    ASSERT_TRUE(repository) << repository.error();
    AppState state;
    state.repository = std::move(*repository);
    data::Session meeting{
        .id = "m1", .title = "Weekly sync", .started_at = "2026-05-01T09:00:00+00:00", .status = "ready"};
    ASSERT_TRUE(state.repository->insert_session(meeting, false));
    const auto now = std::chrono::system_clock::now();
    std::vector<data::ActionItem> items;
    for (int i = 0; i < 30; ++i) {
        data::ActionItem item;
        item.id = "item" + std::to_string(i);
        item.session_id = "m1";
        item.title = "Task " + std::to_string(i);
        item.due_date = local_date(now);
        item.created_at = "2026-05-01T10:00:00+00:00";
        items.push_back(item);
    }
    data::AISummary summary{
        .id = "s1", .session_id = "m1", .content = "x", .model_used = "m", .created_at = "2026-05-01T10:00:00+00:00"};
    ASSERT_TRUE(
        state.repository->save_summary_with_items_version(summary, items, data::SummaryExpectation::unchecked()));
    auto notifier = platform::make_libnotify_notifier("Quorla");
    ASSERT_TRUE(notifier) << notifier.error();
    notifications::ReminderPass pass(**notifier, [now] { return now; });
    log::install();  // once per process; later calls change nothing
    ::testing::internal::CaptureStdout();
    const int shown = pass.run(&state);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown, 0);
    std::size_t errors = 0;
    for (std::size_t at = out.find("ERROR"); at != std::string::npos; at = out.find("ERROR", at + 1)) ++errors;
    EXPECT_EQ(errors, 1u) << out;
    EXPECT_NE(out.find("Failed to send 30 notifications"), std::string::npos) << out;
}

TEST_F(PrivateDesktop, TrayComesUpWithoutAStatusArea) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    testing::AppHarness harness;
    AppState& state = harness.manage_state();
    state.data_dir = data_folder();
    auto created = tray::create_tray(harness.app, platform::gtk::appindicator_tray_factory());
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(tray::set_recording_label(harness.app, true));
    EXPECT_TRUE(tray::set_recording_label(harness.app, false));
    // The icon's file is kept in the data folder, private to the user.
    const auto icon = state.data_dir / "tray" / "quorla-tray.png";
    EXPECT_TRUE(std::filesystem::is_regular_file(icon));
    EXPECT_EQ(std::filesystem::status(icon.parent_path()).permissions(), std::filesystem::perms::owner_all);
    while (g_main_context_iteration(nullptr, false)) {
    }
}

namespace {

// Runs what the main context has queued (the tray library's bus answers).
void pump() {
    while (g_main_context_iteration(nullptr, false)) {
    }
}

// Runs what the main context has queued for a while.
void pump_for(std::chrono::milliseconds time) {
    for (auto until = std::chrono::steady_clock::now() + time; std::chrono::steady_clock::now() < until;) {
        pump();
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

TEST_F(PrivateDesktop, TrayKnowsWhetherAHostShowsItsIcon) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto icon = platform::gtk::appindicator_tray_factory()({.icon_png = tray_icon_png(),
                                                            .icon_folder = data_folder() / "tray",
                                                            .tooltip = "Quorla",
                                                            .menu = {{"quit", "Quit Quorla"}},
                                                            .on_menu = [](std::string_view) {}});
    ASSERT_TRUE(icon) << icon.error();
    pump_for(300ms);  // past the library's wait before it falls back to an X tray icon
    EXPECT_FALSE((*icon)->is_shown()) << "no host on the bus and no X tray";

    // An X system tray: the XEmbed protocol's manager owns the screen's tray selection.
    GtkWidget* manager = gtk_invisible_new();
    gtk_widget_realize(manager);
    GdkDisplay* display = gdk_display_get_default();
    const GdkAtom selection = gdk_atom_intern("_NET_SYSTEM_TRAY_S0", FALSE);
    ASSERT_TRUE(gdk_selection_owner_set_for_display(display, gtk_widget_get_window(manager), selection,
                                                    GDK_CURRENT_TIME, FALSE));
    EXPECT_TRUE((*icon)->is_shown()) << "an X tray runs";
    gdk_selection_owner_set_for_display(display, nullptr, selection, GDK_CURRENT_TIME, FALSE);
    gtk_widget_destroy(manager);
    gdk_display_sync(display);
    EXPECT_FALSE((*icon)->is_shown()) << "the X tray is gone";

    {
        auto host = testing::StatusNotifierHost::start(s_bus_address());
        ASSERT_TRUE(host) << host.error();
        EXPECT_TRUE((*icon)->is_shown()) << "a status-notifier host runs";
        // The library registers the icon with the host once it sees the watcher appear.
        EXPECT_TRUE(testing::poll_until(
            [&] {
                pump();
                return !(*host)->items().empty();
            },
            10s, [] { return std::string("no icon registered"); }, 10ms));
        EXPECT_EQ((*host)->items().size(), 1u);
    }
    // The bus lets the name go once it has seen the host's connection close.
    EXPECT_TRUE(testing::poll_until(
        [&] {
            pump();
            return !(*icon)->is_shown();
        },
        5s, [] { return std::string("the icon still counts as shown"); }, 20ms))
        << "the host is gone";
    icon->reset();
    pump_for(100ms);
}

}  // namespace
}  // namespace quorla::app

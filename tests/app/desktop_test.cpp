// The real desktop shell on a private X display: the program starts, shows its interface, answers
// the page's commands and quits with status 0; and the shell's script interface end to end.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include "app/app_context.h"
#include "support/app_harness.h"
#include "app/desktop_program.h"
#include "app/status_notifier_host.h"
#include "app/shutdown.h"
#include "data/sqlite.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "platform/events.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::XDisplay;

// The card colour (light theme's --surface) of the interface: the page draws its first card
// (onboarding or workspace) only once the core has answered its start-up commands.
constexpr std::uint32_t kReady = 0xfffefb;

TEST(Desktop, ProgramShowsItsInterfaceAnswersThePageAndQuitsWithZero) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    auto session = ChildProcess::start({"/usr/bin/dbus-run-session", "--", QUORLA_BINARY},
                                       private_environment(temp, (*display)->name()));
    ASSERT_TRUE(session) << session.error();
    ChildProcess& program = **session;
    BusSession bus(program, QUORLA_BINARY);

    auto window = (*display)->wait_for_window("Quorla", scaled(60s));
    ASSERT_TRUE(window) << program.err();
    EXPECT_EQ(window->width, 1120);
    EXPECT_EQ(window->height, 780);
    EXPECT_EQ(window->min_width, 600);
    EXPECT_EQ(window->min_height, 500);

    // Docks and window switchers find the window's icons, the 32 x 32 default among them.
    auto xprop = ChildProcess::start(
        {"/usr/bin/xprop", "-display", (*display)->name(), "-id", std::to_string(window->id), "_NET_WM_ICON"}, {});
    ASSERT_TRUE(xprop) << xprop.error();
    EXPECT_EQ((*xprop)->wait(scaled(10s)), 0) << (*xprop)->err();
    // xprop draws each icon as text; only its headings are compared, so a failure stays readable.
    const std::string icons = (*xprop)->out();
    EXPECT_TRUE(icons.starts_with("_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32):\n")) << icons.substr(0, 200);
    EXPECT_NE(icons.find("\tIcon (128 x 128):\n"), std::string::npos) << "no 128 x 128 icon";
    // The window's class is the name of the desktop entry the project installs (quorla.desktop).
    auto window_class = ChildProcess::start(
        {"/usr/bin/xprop", "-display", (*display)->name(), "-id", std::to_string(window->id), "WM_CLASS"}, {});
    ASSERT_TRUE(window_class) << window_class.error();
    EXPECT_EQ((*window_class)->wait(scaled(10s)), 0) << (*window_class)->err();
    EXPECT_EQ((*window_class)->out(), "WM_CLASS(STRING) = \"quorla\", \"Quorla\"\n");

    // The page asked the core for its settings and state; its cards appear with the answers.
    testing::Image shot;
    EXPECT_TRUE(wait_until(
        **display, "interface drawn",
        colour_in_box(*window, {window->width / 2, window->height / 2}, kReady, window->width, window->height, 20000),
        {.limit = 60s, .still = false}, &shot))
        << "the page did not show the core's answer";
    if (!shot.rgb.empty()) {
        std::filesystem::create_directories(QUORLA_SCREENSHOT_DIR);
        EXPECT_TRUE(shot.save_png(std::filesystem::path(QUORLA_SCREENSHOT_DIR) / "desktop_start.png"));
    }

    pid_t quorla = bus.program();
    ASSERT_GT(quorla, 0);

    // With a tray host on the bus the icon is shown: closing the window only hides it, and
    // launching the program again shows it again, the second launch ending at once.
    auto tray_host = testing::StatusNotifierHost::start(bus_address(quorla));
    ASSERT_TRUE(tray_host) << tray_host.error();
    EXPECT_TRUE(eventually(**display, "the tray icon registered with the host", [&] {
        const auto items = (*tray_host)->items();
        return Look{items.size() == 1, std::to_string(items.size()) + " items registered"};
    }));
    (*display)->request_close(window->id);
    EXPECT_TRUE(eventually(**display, "window hidden", [&] {
        auto now = (*display)->find_window("Quorla");
        return Look{now && !now->viewable, !now ? "no window" : now->viewable ? "the window viewable" : "hidden"};
    }));
    EXPECT_FALSE(program.wait(0ms)) << "closing the window ended the program";
    auto environment = private_environment(temp, (*display)->name());
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address(quorla);
    auto second = ChildProcess::start({QUORLA_BINARY}, environment);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)->wait(scaled(30s)), 0) << (*second)->err();
    EXPECT_TRUE((*display)->wait_for_window("Quorla", scaled(30s))) << program.err();

    // A quit from the system (SIGTERM to the program, not to the bus wrapper) ends it with 0.
    ::kill(quorla, SIGTERM);
    auto status = program.wait(scaled(20s));
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << program.err();

    std::string out = program.out();
    std::regex line(R"((?:^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO ThreadId\(01\) ([^\n]*))");
    std::vector<std::string> messages;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        messages.push_back((*it)[1]);
    EXPECT_THAT(messages, ::testing::ElementsAre("Quorla v0.1.3 initialized",
                                                 "Data directory: \"" + (temp / "data").string() + "\""));
    struct stat info {};
    ASSERT_EQ(::stat((temp / "data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(temp / "data" / "velmo_quint.db"));
}

// On a screen lower than the window and its frame, the first window fits it: its width as
// asked, its height the screen's less room for a title bar.
TEST(Desktop, TheFirstWindowFitsALowScreen) {
    auto display = XDisplay::start(1366, 768);
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    DesktopRun run;
    ASSERT_TRUE(run.start(**display, private_environment(temp, (*display)->name())));
    EXPECT_EQ(run.window().width, 1120);
    EXPECT_EQ(run.window().height, 720);
    EXPECT_LE(run.window().y + run.window().height, 768);
    run.quit();
}

TEST(Desktop, ShellThatCannotBeBuiltEndsWithAFailureStatus) {
    testing::TempDir temp;
    auto environment = private_environment(temp, "");
    auto child = ChildProcess::start({QUORLA_BINARY}, environment);
    ASSERT_TRUE(child) << child.error();
    auto status = (*child)->wait(scaled(20s));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_THAT((*child)->err(), ::testing::EndsWith("error while building the Quorla application: cannot open the "
                                                     "display\n"));
    EXPECT_FALSE(std::filesystem::exists(temp / "data"));  // start-up never began
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A start that fails says why in a window of its own (started from the launcher, nobody reads
// standard error), naming the folder or the file, which stays as it was; the program ends with
// 1 and its standard-error line once the window is closed.
TEST(Desktop, AFailedStartIsShownInAWindowOfItsOwn) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path& temp)> make;  // the data folder
        std::string err;                                                               // the line's start
    };
    auto store_folder = [](const std::filesystem::path& temp, const std::string& bytes) {
        std::filesystem::create_directories(temp / "data");
        std::ofstream(temp / "data" / "velmo_quint.db", std::ios::binary) << bytes;
        return temp / "data";
    };
    // Another program's database: an SQLite file with one table of its own.
    auto foreign = [](const std::filesystem::path& file) {
        auto other = data::sqlite::Database::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        EXPECT_TRUE(other && other->execute("CREATE TABLE bookmarks(url TEXT); INSERT INTO bookmarks VALUES('a')"));
    };
    const Case cases[] = {
        {"folder_blocked",
         [](const std::filesystem::path& temp) {
             std::ofstream(temp / "blocked") << "a file where the data folder belongs";
             return temp / "blocked" / "data";
         },
         "Quorla could not start: Quorla cannot create its data folder "},
        // A path of 10,000 bytes still gives a box that fits the screen.
        {"long_path",
         [](const std::filesystem::path& temp) {
             std::ofstream(temp / "blocked") << "a file where the data folder belongs";
             std::string deep;
             while (deep.size() < 10000) deep += "folder-without-spaces/";
             return temp / "blocked" / deep.substr(0, 10000);
         },
         "Quorla could not start: Quorla cannot create its data folder "},
        {"not_a_database",
         [&](const std::filesystem::path& temp) { return store_folder(temp, std::string(8192, 'x')); },
         "Quorla could not start: The file "},
        {"foreign",
         [&](const std::filesystem::path& temp) {
             std::filesystem::create_directories(temp / "data");
             foreign(temp / "data" / "velmo_quint.db");
             return temp / "data";
         },
         "Quorla could not start: "},
        {"foreign_symlink",
         [&](const std::filesystem::path& temp) {
             std::filesystem::create_directories(temp / "data");
             foreign(temp / "other.db");
             std::filesystem::create_symlink(temp / "other.db", temp / "data" / "velmo_quint.db");
             return temp / "data";
         },
         "Quorla could not start: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir temp;
        auto environment = private_environment(temp, (*display)->name());
        const std::filesystem::path data = c.make(temp.path());
        environment["VELMO_QUINT_DATA_DIR"] = data.string();
        const std::filesystem::path database = data / "velmo_quint.db";
        const std::string before = file_bytes(database);
        auto child = ChildProcess::start({QUORLA_BINARY}, environment);
        ASSERT_TRUE(child) << child.error();
        auto dialog = (*display)->wait_for_window("Quorla could not start", scaled(60s));
        ASSERT_TRUE(dialog) << (*child)->err();
        EXPECT_EQ((*display)->count_windows("Quorla"), 0) << "the main window is gone";
        // Within the 1,600 × 1,000 screen, however long the folder's name.
        EXPECT_LE(dialog->width, 1000);
        EXPECT_LE(dialog->height, 900);
        save_screenshot(**display, (std::string("desktop_start_failure_") + c.name + ".png").c_str());
        EXPECT_FALSE((*child)->wait(100ms)) << "the program waits for the window to be closed";
        (*display)->request_close(dialog->id);
        auto status = (*child)->wait(scaled(60s));
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 1);
        EXPECT_THAT((*child)->err(), ::testing::HasSubstr(c.err));
        EXPECT_THAT((*child)->err(), ::testing::HasSubstr(data.string()));
        EXPECT_EQ(file_bytes(database), before);
        std::error_code too_long;
        EXPECT_FALSE(std::filesystem::exists(database.string() + "-wal", too_long));
    }
}

// --- the shell's script interface, in-process ------------------------------------------------

constexpr unsigned char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title>
<script type="module" src="/check.js"></script></head><body>checking</body></html>)";
constexpr unsigned char kScript[] = R"js(import { invoke, listen } from "/__quorla/ipc.js";
const results = {};
results.value = await invoke("echo", { text: "quote \" slash \\ line\u2028end </script>", n: 5, nothing: null });
try { await invoke("fail_me", {}); } catch (error) { results.rejection = error; }
try { await invoke("no_such_command"); } catch (error) { results.unknown = error; }
const received = new Promise((resolve) => {
  const stop = listen("summary-progress", (event) => { stop(); resolve(event); });
});
await invoke("emit_event");
results.event = await received;
results.version = await invoke("plugin:app|version");
try { await invoke("plugin:opener|open_url", { url: "file:///etc/hostname" }); } catch (error) { results.fileUrl = error; }
try { await invoke("plugin:fs|write_text_file", { path: "/quorla-nowhere/x.md", contents: "x" }); } catch (error) { results.write = error; }
try { await invoke("plugin:window|close", { label: "main" }); } catch (error) { results.close = error; }
results.saved = await invoke("plugin:dialog|save", { options: { title: "Save the test notes", defaultPath: "notes.md" } });
results.shown = await invoke("plugin:window|show", { label: "main" });
results.theme = await invoke("plugin:window|set_theme", { label: "main", value: "dark" });
location.href = "file:///etc/hostname";
await new Promise((resolve) => setTimeout(resolve, 300));
results.location = location.href;
await invoke("report", results);
)js";

const platform::EmbeddedAsset kAssets[] = {
    {"/index.html", "text/html", {kPage, sizeof kPage - 1}, sizeof kPage - 1, false, ""},
    {"/check.js", "text/javascript", {kScript, sizeof kScript - 1}, sizeof kScript - 1, false, ""},
};

TEST(DesktopShell, PageInvokesCommandsReceivesEventsAndStaysOnTheAppScheme) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    for (const auto& [name, value] : private_environment(temp, (*display)->name()))
        setenv(name.c_str(), value.c_str(), 1);

    auto context = build_app_context(kAssets);
    ASSERT_TRUE(context);
    // A catalogued event; its values try the transport: a text to escape, a number, an array.
    const Json event_payload = {
        {"stage", "quote \" slash \\ line\u2028end </script>"}, {"completed", 1.5}, {"total", {1, nullptr}}};
    std::optional<Json> report;
    std::vector<std::string> windows;
    platform::Shell* shell = nullptr;
    bool shown_before_setup = false;
    platform::ShellHandlers handlers{
        .setup =
            [&] {
                platform::Window* main = shell->window("main");
                shown_before_setup = main && main->is_visible();
                return Status{};
            },
        .window_event = [](platform::Window&, platform::WindowEvent&) {},
        .run_event = [](platform::RunEvent&) {},
        .command =
            [&](platform::CommandRequest request) {
                windows.push_back(request.window);
                if (request.name == "echo") {
                    request.reply->send(request.args);
                } else if (request.name == "fail_me") {
                    request.reply->send(fail("Nope: it failed"));
                } else if (request.name == "emit_event") {
                    shell->emit(events::kSummaryProgress, event_payload);
                    request.reply->send(nullptr);
                } else if (request.name == "report") {
                    report = request.args;
                    request.reply->send(nullptr);
                    shell->request_exit(0);
                } else {
                    return false;
                }
                return true;
            },
    };
    auto built = platform::gtk::build_gtk_shell(
        *context, std::move(handlers), {.application_id = "com.velmoquint.shelltest", .single_instance = false});
    ASSERT_TRUE(built) << built.error();
    shell = built->get();

    // A page that never reports must not hang the suite.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, scaled(60s), [&] { return finished; })) shell->request_exit(3);
    });
    // The page's save dialog is a real GTK dialog: the user closes it without choosing.
    std::thread user([&] {
        if (auto dialog = (*display)->wait_for_window("Save the test notes", scaled(30s)))
            (*display)->request_close(dialog->id);
    });
    int status = shell->run();
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    user.join();

    ASSERT_EQ(status, 0) << "the page did not report in time";
    // The window is created visible: on screen while setup runs.
    EXPECT_TRUE(shown_before_setup);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["value"],
              Json({{"text", "quote \" slash \\ line\u2028end </script>"}, {"n", 5}, {"nothing", nullptr}}));
    EXPECT_EQ((*report)["rejection"], "Nope: it failed");
    EXPECT_EQ((*report)["unknown"], "command no_such_command not found");
    EXPECT_EQ((*report)["event"], Json({{"event", "summary-progress"}, {"payload", event_payload}}));
    EXPECT_EQ((*report)["location"], "quorla://localhost/");
    // The shell's own commands are answered by the shell under its grant, never by the core.
    EXPECT_EQ((*report)["version"], "0.1.3");
    EXPECT_EQ((*report)["fileUrl"], "Only http and https links can be opened");
    EXPECT_EQ((*report)["write"], "Quorla can only write a file you chose in the save dialog.");
    EXPECT_EQ((*report)["close"], "plugin:window|close is not allowed");
    EXPECT_EQ((*report)["saved"], nullptr);  // cancelled
    EXPECT_EQ((*report)["shown"], nullptr);
    EXPECT_EQ((*report)["theme"], nullptr);
    EXPECT_THAT(windows, ::testing::Each(std::string("main")));
}

}  // namespace
}  // namespace quorla::app

// The real program on a Wayland session with no X display at all: a private, headless weston
// compositor and a private session bus with no tray host. It starts and quits as under X; the
// tray's X-only fallback icon, which cannot show there, is never made (GTK's status icon fails on
// every start where it is), and the window scan says once that meeting windows cannot be seen.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app/desktop_program.h"
#include "desktop_support/child_process.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// How often `text` occurs in `log`.
std::size_t occurrences(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

TEST(DesktopWayland, StartsWithoutAnXDisplayWithoutTheXTrayIconAndSaysWindowsCannotBeSeen) {
    testing::TempDir temp;
    auto environment = private_environment(temp, "");
    const std::filesystem::path runtime = environment["XDG_RUNTIME_DIR"];
    auto compositor = ChildProcess::start({"/usr/bin/weston", "--backend=headless-backend.so", "--socket=wayland-quorla",
                                           "--idle-time=0", "--no-config"},
                                          {{"XDG_RUNTIME_DIR", runtime.string()}, {"HOME", environment["HOME"]}});
    ASSERT_TRUE(compositor) << compositor.error();
    ASSERT_TRUE(testing::poll_until([&] { return std::filesystem::exists(runtime / "wayland-quorla"); }, 20s,
                                    [&] { return "no socket; the compositor said: " + (*compositor)->err(); }));

    environment["DISPLAY"] = "";  // no X display, not even an empty one to fall back to
    environment["WAYLAND_DISPLAY"] = "wayland-quorla";
    environment["GDK_BACKEND"] = "wayland";
    seed_returning_user(temp / "data");
    auto program = ChildProcess::start({"/usr/bin/dbus-run-session", "--", QUORLA_BINARY}, environment);
    ASSERT_TRUE(program) << program.error();
    BusSession bus(**program);
    ASSERT_TRUE((*program)->wait_for_output("Quorla v0.1.3 initialized", scaled(60s))) << (*program)->out()
                                                                                       << (*program)->err();
    // The tray's library falls back 100 ms after it finds no status-notifier watcher; nothing
    // marks that it did not, so the test watches for a while longer.
    std::this_thread::sleep_for(scaled(1500ms));

    pid_t quorla = bus.program();
    ASSERT_GT(quorla, 0);
    ::kill(quorla, SIGTERM);
    auto status = (*program)->wait(scaled(20s));
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << (*program)->err();

    const std::string log = (*program)->out() + (*program)->err();
    EXPECT_EQ(occurrences(log, "gtk_widget_get_scale_factor"), 0u) << log;
    EXPECT_EQ(occurrences(log, "Meeting windows cannot be seen without an X display; meeting detection uses audio "
                               "and calendars"),
              1u)
        << log;
}

}  // namespace
}  // namespace quorla::app

#pragma once
// The desktop program as the desktop tests start it: on a private X display, inside a private
// session bus, with every folder it may write kept inside the test's own folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "support/temp_dir.h"

namespace quorla::app {

// An environment that keeps every file the program or WebKit writes inside `temp`: the data
// folder `temp/data`, the XDG data, cache and configuration folders, the home folder, and the
// session's runtime folder `temp/runtime` (0700, as a login session's), where the desktop's
// libraries keep their sockets and shared memory.
std::map<std::string, std::string> private_environment(const testing::TempDir& temp, const std::string& display);

// Seeds `data` as a returning user's data folder, written as the program writes it (private to
// the user): the Tiny speech model installed and selected.
void seed_returning_user(const std::filesystem::path& data);

// Where the interface puts things in its 1120 × 780 window, from the window's top-left corner.
struct Point {
    int x;
    int y;
};
inline constexpr Point kSetUpAudio{412, 493};
inline constexpr Point kMicrophoneOnly{477, 460};
inline constexpr Point kMeetingsNav{99, 139};
inline constexpr Point kRecordMeeting{99, 584};

// Waits until the screen has changed and then held still for a moment: the page has answered.
void settle(const testing::XDisplay& display, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits until the page has drawn its first card, then until it holds still.
void wait_for_interface(const testing::XDisplay& display, const testing::WindowInfo& window,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Clicks a point of the window, waits for the page to answer and to hold still.
void click(const testing::XDisplay& display, const testing::WindowInfo& window, Point point);

// Saves the screen as `name` in the build's screenshot folder.
void save_screenshot(const testing::XDisplay& display, const char* name);

// The program inside its bus wrapper: stopping the program, never the wrapper, lets the wrapper
// take its private bus down with it.
class BusSession {
public:
    // `executable` is the program the wrapper runs: the desktop program unless a test says.
    explicit BusSession(testing::ChildProcess& wrapper, std::filesystem::path executable = QUORLA_BINARY)
        : m_wrapper(wrapper), m_executable(std::move(executable)) {}
    ~BusSession();
    BusSession(const BusSession&) = delete;
    BusSession& operator=(const BusSession&) = delete;

    // The program's process id, once the wrapper has started it; -1 before.
    pid_t program();

private:
    testing::ChildProcess& m_wrapper;
    std::filesystem::path m_executable;
};

// The session bus the process was started on.
std::string bus_address(pid_t pid);

// The program started with `environment` inside its own session bus, its window found on the
// display. Stopping it (or the end of the test) takes the bus down with it.
class DesktopRun {
public:
    // Starts `executable` with `arguments` and waits for its window. False, with the failure
    // recorded, when the program does not start or draws no window.
    bool start(const testing::XDisplay& display, const std::map<std::string, std::string>& environment,
               std::vector<std::string> arguments = {}, const std::filesystem::path& executable = QUORLA_BINARY);

    testing::ChildProcess& wrapper() { return *m_wrapper; }
    BusSession& bus() { return *m_bus; }
    const testing::WindowInfo& window() const { return *m_window; }

    // Waits for the interface, then leaves the guide a fresh web profile shows: with the model
    // there, choosing the microphone ends it.
    void open_workspace(const testing::XDisplay& display) const;

    // Asks the program (never its bus wrapper) to quit and expects a clean exit.
    void quit();

private:
    // Declared first so it goes last: the bus session stops the program before the wrapper goes.
    std::unique_ptr<testing::ChildProcess> m_wrapper;
    std::optional<BusSession> m_bus;
    std::optional<testing::WindowInfo> m_window;
};

// Saves one screenshot per screen, each of which must look different from the one before it.
class ScreenshotSeries {
public:
    explicit ScreenshotSeries(const testing::XDisplay& display) : m_display(display) {}
    void shoot(const char* name);

private:
    const testing::XDisplay& m_display;
    std::vector<std::uint8_t> m_previous;
};

}  // namespace quorla::app

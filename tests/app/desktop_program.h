#pragma once
// The desktop program as the desktop tests start it: on a private X display, inside a private
// session bus, with every folder it may write kept inside the test's own folder.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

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
// The guide's "Continue with microphone only": higher with a sound server (access is ready),
// lower without one, where the guide says that none answers.
inline constexpr Point kMicrophoneOnly{477, 460};
inline constexpr Point kMicrophoneOnlyWithoutSound{477, 492};
inline constexpr Point kDashboardNav{99, 100};
inline constexpr Point kMeetingsNav{99, 139};
inline constexpr Point kRecordMeeting{99, 584};

// A time limit of a desktop test, grown on a slow machine and under the sanitizers.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// What one look found: whether the state a test waits for is there, and what was measured (for
// the message when it never comes).
struct Look {
    bool shows = false;
    std::string measured;
};

// A state of the screen, judged from one screenshot.
using ScreenCheck = std::function<Look(const testing::Image&)>;

// More than `at_least` pixels of the colour 0xRRGGBB in the `width` × `height` box centred on
// `centre` of the window.
ScreenCheck colour_in_box(const testing::WindowInfo& window, Point centre, std::uint32_t colour, int width, int height,
                          long at_least);
// The primary button's fill (the pointer resting on it or not) around `centre` of the window.
ScreenCheck primary_button_at(const testing::WindowInfo& window, Point centre);
// The sidebar entry at `centre` of the window is the selected one.
ScreenCheck selected_nav(const testing::WindowInfo& window, Point centre);
// The screen differs from `before`.
ScreenCheck differs_from(std::vector<std::uint8_t> before);
// Every check holds.
ScreenCheck all_of(std::vector<ScreenCheck> checks);
// The check does not hold.
ScreenCheck none(ScreenCheck check);

// The guide's audio choice, its "Continue with microphone only" button at `microphone_only`.
ScreenCheck audio_choice(const testing::WindowInfo& window, Point microphone_only = kMicrophoneOnlyWithoutSound);

struct Wait {
    std::chrono::milliseconds limit = std::chrono::seconds(20);  // before scaling
    // The screen must also have held still for a moment: the page has finished drawing.
    bool still = true;
};

// Takes screenshots until one shows `check` (and the screen is still, when asked) or the scaled
// limit passes; the screenshot that showed it is put in `frame` when given. A miss saves the last
// screenshot as "<suite>.<test>_<name>_failed.png" in the screenshot folder and fails with its
// path and what the check measured last.
::testing::AssertionResult wait_until(const testing::XDisplay& display, std::string_view name, const ScreenCheck& check,
                                      Wait wait = {}, testing::Image* frame = nullptr);

// Polls `look` (a file, a row, a window count) every 100 ms until it shows or the scaled `limit`
// passes. A miss fails with what it measured last and the screenshot saved as for wait_until.
::testing::AssertionResult eventually(const testing::XDisplay& display, std::string_view name,
                                      const std::function<Look()>& look,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20));

// Waits until the screen has changed and then held still for a moment: the page has answered.
// Only paces the test (it never fails); what a test checks goes through wait_until.
void settle(const testing::XDisplay& display, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits until the page has drawn its first card, then until it holds still.
::testing::AssertionResult wait_for_interface(const testing::XDisplay& display, const testing::WindowInfo& window,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Clicks a point of the window, waits for the page to answer and to hold still.
void click(const testing::XDisplay& display, const testing::WindowInfo& window, Point point);
// Clicks a point of the window and waits until the screen shows `check`, still.
::testing::AssertionResult click(const testing::XDisplay& display, const testing::WindowInfo& window, Point point,
                                 std::string_view name, const ScreenCheck& check, Wait wait = {});

// Presses a key (an X keysym name) and waits until the screen has changed and holds still.
::testing::AssertionResult press(const testing::XDisplay& display, const std::string& key, std::string_view name,
                                 Wait wait = {});

// Saves the screen as `name` in the build's screenshot folder once it holds still (and shows
// `check`, when given).
void save_screenshot(const testing::XDisplay& display, const char* name, const ScreenCheck& check = {}, Wait wait = {});

// The program inside its bus wrapper: stopping the program, never the wrapper, lets the wrapper
// take its private bus down with it.
class BusSession {
public:
    // `executable` is the program the wrapper runs: the desktop program unless a test says.
    explicit BusSession(testing::ChildProcess& wrapper, std::filesystem::path executable = QUORLA_DESKTOP_FIXTURES)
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
               std::vector<std::string> arguments = {},
               const std::filesystem::path& executable = QUORLA_DESKTOP_FIXTURES);

    testing::ChildProcess& wrapper() { return *m_wrapper; }
    BusSession& bus() { return *m_bus; }
    const testing::WindowInfo& window() const { return *m_window; }

    // Waits for the interface, then leaves the guide a fresh web profile shows: with the model
    // there, choosing the microphone ends it. `microphone_only` is where the guide's last button
    // is: kMicrophoneOnly when the program has a sound server.
    void open_workspace(const testing::XDisplay& display, Point microphone_only = kMicrophoneOnlyWithoutSound) const;

    // Asks the program (never its bus wrapper) to quit and expects a clean exit.
    void quit();

private:
    // Declared first so it goes last: the bus session stops the program before the wrapper goes.
    std::unique_ptr<testing::ChildProcess> m_wrapper;
    std::optional<BusSession> m_bus;
    std::optional<testing::WindowInfo> m_window;
};

// The web engine's content processes that `program` started (through its sandbox's helpers).
std::set<pid_t> web_processes(pid_t program);

// Saves one screenshot per screen, each of which must look different from the one before it:
// taken once the screen differs from the one before, holds still and shows `check`.
class ScreenshotSeries {
public:
    explicit ScreenshotSeries(const testing::XDisplay& display) : m_display(display) {}
    void shoot(const char* name, const ScreenCheck& check = {});

private:
    const testing::XDisplay& m_display;
    std::vector<std::uint8_t> m_previous;
};

}  // namespace quorla::app

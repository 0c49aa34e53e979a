/*
 * Gives a measured program its own X display, session bus and data folders, then times how its
 * window comes up. open() builds the surroundings once, and they are shared by every later start.
 * A program begun with start() stays up until stop(), while the two timing methods end theirs
 * before they return. Each of the three first stops a program left by start(), and the timing
 * methods judge progress from screenshots of the window.
 */
#include "bench_support/private_desktop.h"

#include <signal.h>

#include <algorithm>
#include <thread>

namespace quorla::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Result<std::unique_ptr<PrivateDesktop>> PrivateDesktop::open(std::map<std::string, std::string> environment) {
    auto desktop = std::unique_ptr<PrivateDesktop>(new PrivateDesktop);
    auto display = testing::XDisplay::start();
    if (!display) return std::unexpected(display.error());
    desktop->m_display = std::move(*display);
    const auto& temp = desktop->m_temp;
    desktop->m_environment = std::move(environment);
    // merge() adds only missing keys, so the caller's values win over these defaults. The bus
    // address is assigned further down instead and replaces any value given.
    desktop->m_environment.merge(std::map<std::string, std::string>{{"DISPLAY", desktop->m_display->name()},
                                                                    {"GDK_BACKEND", "x11"},
                                                                    {"NO_AT_BRIDGE", "1"},
                                                                    {"VELMO_QUINT_DATA_DIR", (temp / "data").string()},
                                                                    {"XDG_DATA_HOME", (temp / "xdg").string()},
                                                                    {"XDG_CACHE_HOME", (temp / "cache").string()}});
    // The desktop's session bus, which outlives every start of the program.
    const std::string bus_address = "unix:path=" + (temp / "bus").string();
    // With --nofork the daemon stays the very process started here, so m_bus holds the bus itself
    // and not a parent that has already exited.
    auto bus = testing::ChildProcess::start(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address});
    if (!bus) return std::unexpected(bus.error());
    desktop->m_bus = std::move(*bus);
    // The socket's file shows that the bus is listening. Up to 500 looks of 10 ms are made, so
    // that a program is not started before its bus.
    for (auto waited = 0ms; !std::filesystem::exists(temp / "bus") && waited < 5s; waited += 10ms)
        std::this_thread::sleep_for(10ms);
    desktop->m_environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
    return desktop;
}

// Runs before the members are destroyed, so the program still has its display and bus while it
// shuts down.
PrivateDesktop::~PrivateDesktop() { stop(); }

// Entries in `environment` win over the desktop's own.
Result<testing::WindowInfo> PrivateDesktop::start(const std::vector<std::string>& argv, const std::string& title,
                                                  const std::map<std::string, std::string>& environment) {
    stop();
    auto merged = environment;
    // Merged from a copy, since merge() moves entries out of its source and would strip
    // m_environment for later starts.
    merged.merge(std::map<std::string, std::string>(m_environment));
    auto program = testing::ChildProcess::start(argv, merged);
    if (!program) return std::unexpected(program.error());
    m_program = std::move(*program);
    auto window = m_display->wait_for_window(title, 30s);
    // The program's error output goes into the message. The program itself stays in m_program
    // until the next stop().
    if (!window) return fail("no window titled " + title + ": " + m_program->err());
    return *window;
}

std::optional<pid_t> PrivateDesktop::program_pid() const {
    if (!m_program) return std::nullopt;
    return m_program->pid();
}

void PrivateDesktop::stop() {
    if (!m_program) return;
    m_program->signal(SIGTERM);
    m_program->wait(10s);
    m_program.reset();
}

// The program is held locally and not in m_program, so program_pid() does not report it. The clock
// starts before the process does, which counts the cost of launching it. None is returned if the
// window or the card colour does not appear within 30 s.
std::optional<PrivateDesktop::Times> PrivateDesktop::start_to_drawn(const std::vector<std::string>& argv,
                                                                    const std::string& title) {
    stop();
    const auto start = Clock::now();
    auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    auto program = testing::ChildProcess::start(argv, m_environment);
    if (!program) return std::nullopt;
    std::optional<Times> times;
    if (auto window = m_display->wait_for_window(title, 30s)) {
        const double shown = since();
        while (Clock::now() - start < 30s) {
            auto shot = m_display->screenshot(window->x, window->y, window->width, window->height);
            // The interface's card colour appears once the core has answered its start-up
            // commands (the same sign tests/app/desktop_test.cpp waits for).
            if (shot && shot->count(0xff, 0xfe, 0xfb) > 20000) {
                // Read after the screenshot and the pixel count, so the drawn time includes the
                // look that found the colour.
                times = Times{shown, since()};
                break;
            }
            // A pause between looks: polling flat out would take a core (and the X server's
            // time) from the program being measured.
            std::this_thread::sleep_for(10ms);
        }
    }
    (*program)->signal(SIGTERM);
    (*program)->wait(10s);
    return times;
}

}  // namespace quorla::bench

namespace quorla::bench {

// Follows the window until its picture has stayed the same for `quiet`. With a quiet time of 500
// ms and a last change at 820 ms, a look at 1320 ms or later that finds the same picture ends the
// wait and reports 820. A page still changing when the 30 s run out gives none.
std::optional<PrivateDesktop::Times> PrivateDesktop::start_to_still(
    const std::vector<std::string>& argv, const std::string& title,
    const std::map<std::string, std::string>& environment, std::chrono::milliseconds quiet,
    const std::function<void()>& while_running) {
    stop();
    auto merged = environment;
    merged.merge(std::map<std::string, std::string>(m_environment));
    const auto start = Clock::now();
    auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    auto program = testing::ChildProcess::start(argv, merged);
    if (!program) return std::nullopt;
    std::optional<Times> times;
    if (auto window = m_display->wait_for_window(title, 30s)) {
        Times seen{.shown_ms = since()};
        std::vector<std::uint8_t> last;
        double changed_at = 0;
        while (Clock::now() - start < 30s) {
            auto shot = m_display->screenshot(window->x, window->y, window->width, window->height);
            const double at = since();
            if (!shot) break;
            // `last` starts empty, so the first screenshot counts as a change. An unchanged
            // picture counts as still only once the card colour has been seen, or a blank window
            // would pass for a finished page.
            if (shot->rgb != last) {
                // The interface's card colour, as start_to_drawn looks for.
                if (!seen.drawn_ms && shot->count(0xff, 0xfe, 0xfb) > 20000) seen.drawn_ms = at;
                // Moves the pixels away, so the colour count above has to come first.
                last = std::move(shot->rgb);
                changed_at = at;
            } else if (seen.drawn_ms && at - changed_at >= static_cast<double>(quiet.count())) {
                // The time of the last change, not of noticing it, so the quiet period is not part
                // of the figure.
                seen.still_ms = changed_at;
                times = seen;
                break;
            }
            // As in start_to_drawn: looking flat out would take the program's time.
            std::this_thread::sleep_for(10ms);
        }
    }
    // Called while the program is still alive, and only if it came to rest. It has to stay ahead
    // of the SIGTERM.
    if (times && while_running) while_running();
    (*program)->signal(SIGTERM);
    (*program)->wait(10s);
    return times;
}

}  // namespace quorla::bench

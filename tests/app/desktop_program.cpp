/*
 * Starts the desktop program inside a private session bus, drives it with clicks and keys, and
 * judges it by the pixels of screenshots. A test prepares the folders and environment, starts a
 * DesktopRun, then alternates input with waits. The waits on the screen go through poll_screen,
 * which runs a ScreenCheck on one screenshot after another; the checks are closures that can be
 * combined, and each gives back what it measured, so a miss can say what was last seen. Process
 * ids, the bus address and the web processes are read from /proc. The program is signalled
 * directly, and its bus wrapper is then waited for.
 */
#include "app/desktop_program.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "data/repository.h"
#include "platform/program_files.h"
#include "support/poll.h"
#include "support/sanitizer.h"

namespace quorla::app {

using namespace std::chrono_literals;

std::map<std::string, std::string> private_environment(const testing::TempDir& temp, const std::string& display) {
    for (const char* folder : {"xdg-data", "xdg-cache", "xdg-config", "home", "runtime"})
        std::filesystem::create_directories(temp / folder);
    // create_directories leaves a mode that depends on the umask, 0755 under 022 for example; the
    // runtime folder must be open to its owner alone, so the mode is set outright to 0700.
    std::filesystem::permissions(temp / "runtime", std::filesystem::perms::owner_all);
    return {{"DISPLAY", display},
            {"WAYLAND_DISPLAY", ""},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            {"NO_COLOR", "1"},
            {"HOME", (temp / "home").string()},
            {"VELMO_QUINT_DATA_DIR", (temp / "data").string()},
            {"XDG_DATA_HOME", (temp / "xdg-data").string()},
            {"XDG_CACHE_HOME", (temp / "xdg-cache").string()},
            {"XDG_CONFIG_HOME", (temp / "xdg-config").string()},
            {"XDG_RUNTIME_DIR", (temp / "runtime").string()}};
}

void seed_returning_user(const std::filesystem::path& data) {
    // Under this mask new folders get at most 0700 and new files 0600 (0666 without 077). The mask
    // belongs to the whole process, so it is put back once the database has been created, and
    // before the first ASSERT, which could return early and leave it set.
    const mode_t mask = ::umask(077);
    std::filesystem::create_directories(data / "models");
    // Copied byte for byte: a copy would keep the fixture's own mode, which no download has.
    {
        std::ifstream in(std::filesystem::path(QUORLA_FIXTURE_DIR) / "ggml-fixture-tiny.bin", std::ios::binary);
        std::ofstream out(data / "models" / "ggml-tiny.bin", std::ios::binary);
        out << in.rdbuf();
    }
    auto store = data::Repository::open(data / "velmo_quint.db");
    ::umask(mask);
    ASSERT_TRUE(store) << store.error();
    auto settings = (*store)->get_settings();
    ASSERT_TRUE(settings);
    // Only the model changes: the settings are read first and written back whole, so the others
    // keep the values the new database gave them.
    settings->model = data::WhisperModel::Tiny;
    ASSERT_TRUE((*store)->update_settings(*settings));
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) { return quorla::testing::hang_guard(limit); }

namespace {

std::string hex_colour(std::uint32_t colour) {
    // Eight bytes hold '#', six digits and the closing zero; masking the colour to 24 bits keeps
    // it to six digits. 0x234f46 gives "#234f46".
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", colour & 0xFFFFFFu);
    return text;
}

// "<suite>.<test>_<name>_failed.png", with only letters, digits, '.', '-' and '_' in it.
std::string failure_file(std::string_view name) {
    std::string file;
    // Outside a running test there is no test info, and the file is named after the wait alone.
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
        file = std::string(test->test_suite_name()) + "." + test->name() + "_";
    file += name;
    for (char& c : file)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return file + "_failed.png";
}

// The failure of a wait named `name` that measured `measured` last, with `shot` saved beside it.
::testing::AssertionResult missed(std::string_view name, std::chrono::milliseconds limit, const std::string& measured,
                                  const testing::Image* shot) {
    auto failure = ::testing::AssertionFailure();
    failure << "\"" << name << "\" not seen within " << limit.count() << " ms; last seen: " << measured;
    if (!shot) return failure << "; no screenshot could be taken";
    std::filesystem::create_directories(QUORLA_SCREENSHOT_DIR);
    const auto path = std::filesystem::path(QUORLA_SCREENSHOT_DIR) / failure_file(name);
    // A screenshot that can't be saved only adds to the message; the missed wait stays the failure
    // reported.
    if (auto saved = shot->save_png(path); !saved)
        return failure << "; the screenshot was not saved: " << saved.error();
    return failure << "; screen: " << path.string();
}

// How long the screen must not change to count as still.
std::chrono::milliseconds quiet_period() { return scaled(600ms); }

}  // namespace

ScreenCheck colour_in_box(const testing::WindowInfo& window, Point centre, std::uint32_t colour, int width, int height,
                          long at_least) {
    // Captures copies, the window's place included, so the check may outlive its arguments but
    // does not follow a window that moves later. The box is centred: 80 × 12 around (412, 493)
    // starts at (372, 487) of the window. The count must exceed `at_least`, so with 400 wanted,
    // 400 pixels fail and 401 pass.
    return [=](const testing::Image& shot) {
        const long found = shot.count(static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                      static_cast<std::uint8_t>(colour), window.x + centre.x - width / 2,
                                      window.y + centre.y - height / 2, width, height);
        return Look{found > at_least, std::to_string(found) + " pixels of " + hex_colour(colour) + " in the " +
                                          std::to_string(width) + "×" + std::to_string(height) + " box around (" +
                                          std::to_string(centre.x) + ", " + std::to_string(centre.y) +
                                          ") of the window, more than " + std::to_string(at_least) + " wanted"};
    };
}

ScreenCheck primary_button_at(const testing::WindowInfo& window, Point centre) {
    // Right after a click the pointer still rests on the button and its fill is the other colour,
    // so either will do. The counts are not added up: one colour alone must pass 400 of the box's
    // 960 pixels.
    auto resting = colour_in_box(window, centre, 0x234f46, 80, 12, 400);
    auto pointed = colour_in_box(window, centre, 0x193e36, 80, 12, 400);
    return [=](const testing::Image& shot) {
        Look a = resting(shot);
        Look b = pointed(shot);
        return Look{a.shows || b.shows, a.measured + "; " + b.measured};
    };
}

ScreenCheck selected_nav(const testing::WindowInfo& window, Point centre) {
    // The selected entry is filled with the card colour; the others lie on the sidebar's.
    return colour_in_box(window, centre, 0xfffefb, 120, 12, 600);
}

ScreenCheck differs_from(std::vector<std::uint8_t> before) {
    return [before = std::move(before)](const testing::Image& shot) {
        // Another size counts as a difference, and it must be ruled out before the loop, which
        // reads both buffers by the same index. An empty `before` therefore differs from any real
        // screenshot, which lets ScreenshotSeries take its first one.
        if (shot.rgb.size() != before.size()) return Look{true, "a screen of another size"};
        std::size_t differing = 0;
        // Three bytes make one pixel, so a pixel counts once however many of its channels changed.
        for (std::size_t i = 0; i < before.size(); i += 3)
            if (std::memcmp(&before[i], &shot.rgb[i], 3) != 0) ++differing;
        return Look{differing > 0, std::to_string(differing) + " pixels differ from the screen before"};
    };
}

ScreenCheck all_of(std::vector<ScreenCheck> checks) {
    return [checks = std::move(checks)](const testing::Image& shot) {
        Look all{true, {}};
        for (const auto& check : checks) {
            // Runs every check even after one has failed, so that the message carries all the
            // measurements. An empty list holds.
            Look one = check(shot);
            all.shows = all.shows && one.shows;
            all.measured += (all.measured.empty() ? "" : "; ") + one.measured;
        }
        return all;
    };
}

namespace {

// Takes screenshots until one shows `check` (and the screen is still, when asked) or the scaled
// `limit` passes: that screenshot, or the last one taken with what was measured on it.
struct Polled {
    bool shows = false;
    std::optional<testing::Image> shot;
    std::string measured = "no screenshot";
};

Polled poll_screen(const testing::XDisplay& display, const ScreenCheck& check, bool want_still,
                   std::chrono::milliseconds limit) {
    Polled polled;
    auto still_since = std::chrono::steady_clock::now();
    quorla::testing::poll_until(
        [&] {
            auto shot = display.screenshot();
            if (!shot) {
                // A failed screenshot does not end the wait; the last good one is kept for the
                // failure's picture.
                polled.measured = "no screenshot: " + shot.error();
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            // The first screenshot and each one unlike its predecessor restart the quiet time.
            // With a quiet period of 600 ms, a last change seen at 2.0 s lets the screen count as
            // still from 2.6 s.
            if (!polled.shot || polled.shot->rgb != shot->rgb) still_since = now;
            // An empty check holds on any screenshot: settle and a plain save_screenshot wait for
            // stillness alone.
            Look look = check ? check(*shot) : Look{true, {}};
            const bool still = !want_still || now - still_since >= quiet_period();
            polled.measured = look.measured;
            if (!still) polled.measured += std::string(look.measured.empty() ? "" : "; ") + "the screen still changing";
            // Replaced only after the comparison above, which needs the previous screenshot. The
            // check and the stillness are judged on this same one, so what the caller gets is the
            // screen that passed.
            polled.shot = std::move(*shot);
            polled.shows = look.shows && still;
            return polled.shows;
        },
        limit, [&] { return polled.measured; }, 100ms);
    return polled;
}

}  // namespace

ScreenCheck none(ScreenCheck check) {
    return [check = std::move(check)](const testing::Image& shot) {
        Look look = check(shot);
        return Look{!look.shows, "none wanted: " + look.measured};
    };
}

::testing::AssertionResult wait_until(const testing::XDisplay& display, std::string_view name, const ScreenCheck& check,
                                      Wait wait, testing::Image* frame) {
    Polled polled = poll_screen(display, check, wait.still, wait.limit);
    if (!polled.shows) return missed(name, scaled(wait.limit), polled.measured, polled.shot ? &*polled.shot : nullptr);
    // A wait that succeeded has a screenshot, so it can be taken without asking; on a miss `frame`
    // is left untouched.
    if (frame) *frame = std::move(*polled.shot);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult eventually(const testing::XDisplay& display, std::string_view name,
                                      const std::function<Look()>& look, std::chrono::milliseconds limit) {
    Look seen;
    if (quorla::testing::poll_until([&] { return (seen = look()).shows; }, limit, [&] { return seen.measured; }, 100ms))
        return ::testing::AssertionSuccess();
    // Taken after the last look, so the picture may show a slightly later state than the
    // measurement in the message.
    auto shot = display.screenshot();
    return missed(name, scaled(limit), seen.measured, shot ? &*shot : nullptr);
}

void settle(const testing::XDisplay& display, std::chrono::milliseconds timeout) {
    // The result is dropped: a screen that never holds still uses up the timeout and the test goes
    // on.
    poll_screen(display, {}, true, timeout);
}

::testing::AssertionResult wait_for_interface(const testing::XDisplay& display, const testing::WindowInfo& window,
                                              std::chrono::milliseconds timeout) {
    // The light theme's card colour: the page draws its first card only once the core has
    // answered its start-up commands.
    return wait_until(
        display, "interface drawn",
        colour_in_box(window, {window.width / 2, window.height / 2}, 0xfffefb, window.width, window.height, 20000),
        {.limit = timeout});
}

void click(const testing::XDisplay& display, const testing::WindowInfo& window, Point point) {
    // Taken before the click, or a quick answer would already be in it and no change would be
    // seen. A click that changes nothing waits out the limit below and goes on without failing.
    auto before = display.screenshot();
    display.click(window.x + point.x, window.y + point.y);
    // A loaded machine may take a while to answer; then the page is left to finish drawing.
    if (before) poll_screen(display, differs_from(std::move(before->rgb)), false, 10s);
    settle(display);
}

::testing::AssertionResult click(const testing::XDisplay& display, const testing::WindowInfo& window, Point point,
                                 std::string_view name, const ScreenCheck& check, Wait wait) {
    // Nothing compares the screen with the one before the click, so `check` must be a state that
    // does not hold yet; otherwise the old screen could pass before the page has answered.
    display.click(window.x + point.x, window.y + point.y);
    return wait_until(display, name, check, wait);
}

::testing::AssertionResult press(const testing::XDisplay& display, const std::string& key, std::string_view name,
                                 Wait wait) {
    auto before = display.screenshot();
    if (!before) return ::testing::AssertionFailure() << "no screenshot: " << before.error();
    display.press_key(key);
    return wait_until(display, name, differs_from(std::move(before->rgb)), wait);
}

void save_screenshot(const testing::XDisplay& display, const char* name, const ScreenCheck& check, Wait wait) {
    testing::Image shot;
    // A miss returns from this function only; a caller that must stop there has to wrap the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(wait_until(display, name, check, wait, &shot));
    std::filesystem::create_directories(QUORLA_SCREENSHOT_DIR);
    auto saved = shot.save_png(std::filesystem::path(QUORLA_SCREENSHOT_DIR) / name);
    EXPECT_TRUE(saved) << saved.error();
}

BusSession::~BusSession() {
    // The test on the id is essential: kill with -1 would signal every process the user may
    // signal. After a quit no program is found, and only the wait for the wrapper is left.
    if (pid_t pid = program(); pid > 0) ::kill(pid, SIGKILL);
    m_wrapper.wait(scaled(10s));
}

pid_t BusSession::program() {
    for (pid_t child : m_wrapper.children()) {
        std::error_code error;
        // A child can end between the listing and this read; the error code turns that into a
        // skipped entry instead of an exception.
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
        // The command becomes the desktop executable beside it, in the same process.
        if (!error && (exe == m_executable || platform::program_command(exe) == m_executable)) return child;
    }
    return -1;
}

std::string bus_address(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
    std::string entry;
    // The entries in environ are separated by zero bytes, not line ends. The prefix is 25
    // characters long, so the rest is the address; an unreadable file or a missing entry gives an
    // empty string.
    while (std::getline(file, entry, '\0'))
        if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) return entry.substr(25);
    return {};
}

bool DesktopRun::start(const testing::XDisplay& display, const std::map<std::string, std::string>& environment,
                       std::vector<std::string> arguments, const std::filesystem::path& executable) {
    // Put in front of the program's own arguments; "--" ends the wrapper's options, so what
    // follows is the command and its arguments.
    arguments.insert(arguments.begin(), {"/usr/bin/dbus-run-session", "--", executable.string()});
    auto wrapper = testing::ChildProcess::start(arguments, environment);
    if (!wrapper) {
        ADD_FAILURE() << wrapper.error();
        return false;
    }
    m_wrapper = std::move(*wrapper);
    // BusSession keeps a reference to the wrapper, so m_wrapper must be filled first. It is made
    // before the wait for the window, so that a program that draws none is still stopped when the
    // run goes.
    m_bus.emplace(*m_wrapper, executable);
    m_window = display.wait_for_window("Quorla", scaled(60s));
    if (!m_window) {
        ADD_FAILURE() << "no window drawn\n" << m_wrapper->err();
        return false;
    }
    return true;
}

ScreenCheck audio_choice(const testing::WindowInfo& window, Point microphone_only) {
    // The "Continue with microphone only" button's label in the text colour, and the guide's
    // "Set up audio" button gone.
    return all_of(
        {colour_in_box(window, microphone_only, 0x20352f, 200, 12, 150), none(primary_button_at(window, kSetUpAudio))});
}

void DesktopRun::open_workspace(const testing::XDisplay& display, Point microphone_only) const {
    ASSERT_TRUE(wait_for_interface(display, *m_window)) << m_wrapper->err();
    // The guide loads with code of its own: on a loaded machine the first card may draw before
    // it. Its "Set up audio" button is filled with the accent colour.
    ASSERT_TRUE(wait_until(display, "guide drawn", primary_button_at(*m_window, kSetUpAudio), {.limit = 30s}))
        << m_wrapper->err();
    ASSERT_TRUE(click(display, *m_window, kSetUpAudio, "audio choice drawn", audio_choice(*m_window, microphone_only)));
    // This click leads to the workspace only when the model is installed; otherwise the guide goes
    // on to its model step and the wait misses.
    ASSERT_TRUE(click(display, *m_window, microphone_only, "workspace drawn", selected_nav(*m_window, kDashboardNav)))
        << m_wrapper->err();
}

void DesktopRun::quit() {
    pid_t quorla = m_bus->program();
    ASSERT_GT(quorla, 0);
    ::kill(quorla, SIGTERM);
    // dbus-run-session ends with the exit status of the command it ran, so the status checked here
    // is the program's own.
    auto status = m_wrapper->wait(scaled(20s));
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << m_wrapper->err();
}

void ScreenshotSeries::shoot(const char* name, const ScreenCheck& check) {
    testing::Image shot;
    ScreenCheck changed = differs_from(m_previous);
    ASSERT_TRUE(wait_until(m_display, name, check ? all_of({changed, check}) : changed, {}, &shot))
        << name << " must show a screen other than the one before it";
    std::filesystem::create_directories(QUORLA_SCREENSHOT_DIR);
    auto saved = shot.save_png(std::filesystem::path(QUORLA_SCREENSHOT_DIR) / name);
    EXPECT_TRUE(saved) << saved.error();
    // Moved out last, since saving needs the pixels. A missed wait returns earlier and leaves the
    // previous screen as the one to differ from.
    m_previous = std::move(shot.rgb);
}

namespace {

pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces and parentheses, so the fields are counted
    // from the last one: "812 (a) b) S 640" leaves "S 640" and gives 640. A process already gone
    // gives an empty line and so 0.
    const auto end = line.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream rest(line.substr(end + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

}  // namespace

std::set<pid_t> web_processes(pid_t program) {
    std::set<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        const pid_t pid = std::stoi(name);
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        // The kernel cuts this name to 15 characters, which is why the last "s" of
        // WebKitWebProcess is absent.
        if (!command.starts_with("WebKitWebProces")) continue;
        // Climbs through any helpers in between: with 812 under 640 under the program 500, the
        // second step finds it. The climb ends without a match at process 1, or at 0 when a parent
        // has vanished.
        for (pid_t up = parent_of(pid); up > 1; up = parent_of(up))
            if (up == program) {
                found.insert(pid);
                break;
            }
    }
    return found;
}

}  // namespace quorla::app

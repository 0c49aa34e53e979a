#include "app/desktop_program.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "data/repository.h"
#include "platform/program_files.h"

namespace quorla::app {

using namespace std::chrono_literals;

std::map<std::string, std::string> private_environment(const testing::TempDir& temp, const std::string& display) {
    for (const char* folder : {"xdg-data", "xdg-cache", "xdg-config", "home", "runtime"}) std::filesystem::create_directories(temp / folder);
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
    settings->model = data::WhisperModel::Tiny;
    ASSERT_TRUE((*store)->update_settings(*settings));
}

namespace {

// Waits up to `timeout` for the screen to differ from `before`.
void wait_for_change(const testing::XDisplay& display, const testing::Image& before, std::chrono::milliseconds timeout) {
    for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        auto now = display.screenshot();
        if (!now || now->rgb != before.rgb) return;
    }
}

}  // namespace

void settle(const testing::XDisplay& display, std::chrono::milliseconds timeout) {
    auto previous = display.screenshot();
    auto still_since = std::chrono::steady_clock::now();
    auto deadline = still_since + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        auto now = display.screenshot();
        if (!now || !previous) return;
        if (now->rgb != previous->rgb) {
            still_since = std::chrono::steady_clock::now();
            previous = std::move(now);
        } else if (std::chrono::steady_clock::now() - still_since > 600ms) {
            return;
        }
    }
}

void wait_for_interface(const testing::XDisplay& display, const testing::WindowInfo& window,
                        std::chrono::milliseconds timeout) {
    // The light theme's card colour: the page draws its first card only once the core has
    // answered its start-up commands.
    for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
        auto shot = display.screenshot();
        if (shot && shot->count(0xff, 0xfe, 0xfb, window.x, window.y, window.width, window.height) > 20000) break;
        std::this_thread::sleep_for(100ms);
    }
    settle(display);
}

void click(const testing::XDisplay& display, const testing::WindowInfo& window, Point point) {
    auto before = display.screenshot();
    display.click(window.x + point.x, window.y + point.y);
    // A loaded machine may take a while to answer; then the page is left to finish drawing.
    if (before) wait_for_change(display, *before, 10s);
    settle(display);
}

void save_screenshot(const testing::XDisplay& display, const char* name) {
    std::filesystem::create_directories(QUORLA_SCREENSHOT_DIR);
    auto shot = display.screenshot();
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_TRUE(shot->save_png(std::filesystem::path(QUORLA_SCREENSHOT_DIR) / name));
}

BusSession::~BusSession() {
    if (pid_t pid = program(); pid > 0) ::kill(pid, SIGKILL);
    m_wrapper.wait(10s);
}

pid_t BusSession::program() {
    for (pid_t child : m_wrapper.children()) {
        std::error_code error;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
        // The command becomes the desktop executable beside it, in the same process.
        if (!error && (exe == m_executable || platform::program_command(exe) == m_executable)) return child;
    }
    return -1;
}

std::string bus_address(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
    std::string entry;
    while (std::getline(file, entry, '\0'))
        if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) return entry.substr(25);
    return {};
}

bool DesktopRun::start(const testing::XDisplay& display, const std::map<std::string, std::string>& environment,
                       std::vector<std::string> arguments, const std::filesystem::path& executable) {
    arguments.insert(arguments.begin(), {"/usr/bin/dbus-run-session", "--", executable.string()});
    auto wrapper = testing::ChildProcess::start(arguments, environment);
    if (!wrapper) {
        ADD_FAILURE() << wrapper.error();
        return false;
    }
    m_wrapper = std::move(*wrapper);
    m_bus.emplace(*m_wrapper, executable);
    m_window = display.wait_for_window("Quorla", 60s);
    if (!m_window) {
        ADD_FAILURE() << "no window drawn\n" << m_wrapper->err();
        return false;
    }
    return true;
}

void DesktopRun::open_workspace(const testing::XDisplay& display) const {
    wait_for_interface(display, *m_window);
    // The guide loads with code of its own: on a loaded machine the first card may draw before
    // it. Its "Set up audio" button is filled with the accent colour.
    auto guide_shown = [&] {
        auto shot = display.screenshot();
        return shot && shot->count(0x23, 0x4f, 0x46, m_window->x + kSetUpAudio.x - 40, m_window->y + kSetUpAudio.y - 6,
                                   80, 12) > 400;
    };
    for (auto until = std::chrono::steady_clock::now() + 30s; !guide_shown() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(100ms);
    click(display, *m_window, kSetUpAudio);
    click(display, *m_window, kMicrophoneOnly);
}

void DesktopRun::quit() {
    pid_t quorla = m_bus->program();
    ASSERT_GT(quorla, 0);
    ::kill(quorla, SIGTERM);
    auto status = m_wrapper->wait(20s);
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << m_wrapper->err();
}

void ScreenshotSeries::shoot(const char* name) {
    save_screenshot(m_display, name);
    auto shot = m_display.screenshot();
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_NE(shot->rgb, m_previous) << name << " shows the screen before it";
    m_previous = std::move(shot->rgb);
}

}  // namespace quorla::app

#include "app/desktop_program.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace quorla::app {

using namespace std::chrono_literals;

std::map<std::string, std::string> private_environment(const testing::TempDir& temp, const std::string& display) {
    for (const char* folder : {"xdg-data", "xdg-cache", "xdg-config", "home"}) std::filesystem::create_directories(temp / folder);
    return {{"DISPLAY", display},
            {"WAYLAND_DISPLAY", ""},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            {"NO_COLOR", "1"},
            {"HOME", (temp / "home").string()},
            {"VELMO_QUINT_DATA_DIR", (temp / "data").string()},
            {"XDG_DATA_HOME", (temp / "xdg-data").string()},
            {"XDG_CACHE_HOME", (temp / "xdg-cache").string()},
            {"XDG_CONFIG_HOME", (temp / "xdg-config").string()}};
}

BusSession::~BusSession() {
    if (pid_t pid = program(); pid > 0) ::kill(pid, SIGKILL);
    m_wrapper.wait(10s);
}

pid_t BusSession::program() {
    for (pid_t child : m_wrapper.children()) {
        std::error_code error;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
        if (!error && exe == std::filesystem::path(QUORLA_BINARY)) return child;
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

}  // namespace quorla::app

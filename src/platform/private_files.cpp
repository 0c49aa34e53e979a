#include "platform/private_files.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>

namespace quorla::platform {

namespace {

// The mask the user started the program with; -1 until the program narrows it.
std::atomic<int> g_user_mask{-1};

// The current mask without changing it (setting it to read it would race other threads).
mode_t current_mask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

}  // namespace

void keep_new_files_private() {
    const mode_t previous = ::umask(077);
    int unset = -1;
    g_user_mask.compare_exchange_strong(unset, static_cast<int>(previous));
}

mode_t user_file_mode() {
    const int mask = g_user_mask.load();
    return static_cast<mode_t>(0666 & ~(mask < 0 ? current_mask() : static_cast<mode_t>(mask)));
}

}  // namespace quorla::platform

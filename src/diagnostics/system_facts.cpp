/*
 * Collects facts about the machine and this run from the system clock, the os-release files and
 * /proc. Nothing here reports an error: a fact that cannot be read comes back absent, as "unknown"
 * or as 0, and callers must allow for that. The raw OS version is meant to pass through os_text()
 * before it is stored, as Diagnostics::open() does.
 */
#include "diagnostics/system_facts.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quorla::diagnostics {

std::int64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::optional<std::string> os_release_version() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("VERSION_ID=")) continue;
            std::string value = line.substr(11);
            // VERSION_ID="24.04" gives 24.04. The size check keeps a lone quote from matching
            // itself as a pair.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string os_text(const std::optional<std::string>& version) {
    if (!version || version->size() > 24) return "unknown";
    for (char c : *version) {
        if (!(c >= '0' && c <= '9') && c != '.') return "unknown";
    }
    return *version;
}

namespace {

// The whole text must be the number: "12x" fails, yet `out` then already holds 12, so a caller
// must not use it after a failure.
template <class T>
bool parse_number(std::string_view text, T& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

std::int64_t read_process_start_ms() {
    std::ifstream stat("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    bool found = false;
    // The text after the last ')' starts at field 3, hence the first number.
    for (int number = 3; fields >> field; ++number) {
        if (number == 22) {
            found = parse_number(field, start_ticks);
            break;
        }
    }
    std::ifstream proc_stat("/proc/stat");
    std::string line;
    long long boot_time = 0;
    while (std::getline(proc_stat, line)) {
        if (line.starts_with("btime ") && !parse_number(std::string_view(line).substr(6), boot_time)) boot_time = 0;
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (!found || boot_time <= 0 || ticks_per_second <= 0) return 0;
    // Multiplying before dividing keeps the part of a second: 12345 ticks at 100 a second are
    // 123450 ms, not 123000.
    return boot_time * 1000 +
           static_cast<std::int64_t>(start_ticks * 1000 / static_cast<unsigned long long>(ticks_per_second));
}

}  // namespace

std::int64_t process_start_ms() {
    // One reading serves the whole run, so remember_launch() meets the same key each time. A
    // failed reading (0) is kept too.
    static const std::int64_t cached = read_process_start_ms();
    return cached;
}

}  // namespace quorla::diagnostics

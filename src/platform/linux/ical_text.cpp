#include "platform/linux/ical_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "core/regular_file.h"

namespace quorla::platform::ical {

namespace {

constexpr std::size_t kMaxLineBytes = 1024 * 1024;
// One event with a large attachment still fits; an event beyond it is no meeting invitation.
constexpr std::size_t kMaxComponentBytes = 2 * 1024 * 1024;

// `line` without its line break, compared without regard to case.
bool line_is(std::string_view line, std::string_view expected) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() != expected.size()) return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != expected[i]) return false;
    }
    return true;
}

bool starts_with_nocase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> read_bounded(const std::filesystem::path& path) {
    auto opened = open_regular_file(path);
    if (!opened) return std::nullopt;
    const int fd = opened->release();
    // Room for the size the file has now and one byte more, grown while it grows as it is read,
    // up to one byte beyond the limit (which tells a file above it).
    struct stat st {};
    const std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::string raw;
    raw.resize(std::min(expected, kMaxFileBytes) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == raw.size()) {
            if (raw.size() > kMaxFileBytes) break;
            raw.resize(std::min(raw.size() * 2, kMaxFileBytes + 1));
        }
        const ssize_t n = ::read(fd, raw.data() + filled, raw.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (filled > kMaxFileBytes) {
        log::warn("Calendar file skipped: it is larger than 16 MiB", {{"file", path.string()}});
        return std::nullopt;
    }
    raw.resize(filled);

    std::string text;
    text.reserve(raw.size());
    bool dropping = false;
    std::size_t line_number = 0;
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t newline = raw.find('\n', at);
        const std::size_t end = newline == std::string::npos ? raw.size() : newline + 1;
        const std::string_view line(raw.data() + at, end - at);
        ++line_number;
        at = end;
        if (line.size() > kMaxLineBytes) {
            log::warn("Calendar file line skipped: it is longer than 1 MiB", {{"file", path.string()},
                                                                              {"line", std::to_string(line_number)},
                                                                              {"bytes", std::to_string(line.size())}});
            dropping = true;
            continue;
        }
        if (dropping && !line.empty() && (line[0] == ' ' || line[0] == '\t')) continue;
        dropping = false;
        text.append(line);
    }
    return text;
}

MappedText::MappedText(std::string_view text) {
    if (text.empty()) return;
    void* pages = mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    m_data = static_cast<char*>(pages);
    m_size = text.size();
    std::memcpy(m_data, text.data(), m_size);
}

MappedText::MappedText(MappedText&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

MappedText& MappedText::operator=(MappedText&& other) noexcept {
    if (this != &other) {
        if (m_data) munmap(m_data, m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedText::~MappedText() {
    if (m_data) munmap(m_data, m_size);
}

std::vector<ComponentText> split_components(std::string_view text, const std::filesystem::path& path) {
    std::vector<ComponentText> components;
    bool inside = false;
    bool zone = false;
    int depth = 0;
    std::size_t began = 0;
    bool warned = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        const std::string_view line = text.substr(at, end - at);
        if (!inside) {
            const bool event = line_is(line, "BEGIN:VEVENT");
            if (event || line_is(line, "BEGIN:VTIMEZONE")) {
                inside = true;
                zone = !event;
                depth = 1;
                began = at;
            }
        } else if (starts_with_nocase(line, "BEGIN:")) {
            ++depth;
        } else if (starts_with_nocase(line, "END:") && --depth == 0) {
            inside = false;
            if (end - began <= kMaxComponentBytes) {
                components.push_back({zone, text.substr(began, end - began)});
            } else if (!warned) {
                warned = true;
                log::warn("Calendar event skipped: it is larger than 2 MiB",
                          {{"file", path.string()}, {"bytes", std::to_string(end - began)}});
            }
        }
        at = end;
    }
    return components;
}

}  // namespace quorla::platform::ical

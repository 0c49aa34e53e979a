/*
 * Loads a calendar file into memory within a size limit and cuts its text into VEVENT and
 * VTIMEZONE components, without parsing them. read_bounded reads the file in one call and
 * split_components cuts a text already held, while TextReader does both in steps, asking its
 * caller between pieces of work whether to go on. Both ways feed ComponentSplitter one line after
 * the other, in order. TextReader is used as open, then step until it returns true, then
 * take_text, which hands over the pages the components were cut from.
 */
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
    // Only the characters of `line` are folded, so `expected` has to be upper-case.
    // "begin:vevent\r\n" matches "BEGIN:VEVENT", while a trailing space makes the sizes differ and
    // the match fail.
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
    // The spare byte lets the end of the file be seen without growing the buffer: for 1000 bytes
    // it holds 1001, so after 1000 are read there is still room for the read that returns 0.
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
        // A folded line goes on in lines that start with a space or tab. Kept without their
        // beginning, they would be taken as the continuation of the property before the dropped
        // one.
        if (dropping && !line.empty() && (line[0] == ' ' || line[0] == '\t')) continue;
        dropping = false;
        text.append(line);
    }
    return text;
}

MappedText::MappedText(std::string_view text) {
    // mmap refuses a length of zero, so an empty text gets no mapping.
    if (text.empty()) return;
    void* pages = mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    m_data = static_cast<char*>(pages);
    m_size = m_mapped = text.size();
    std::memcpy(m_data, text.data(), m_size);
}

MappedText::MappedText(MappedText&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)) {}

MappedText& MappedText::operator=(MappedText&& other) noexcept {
    if (this != &other) {
        if (m_data) munmap(m_data, m_mapped);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

// Gives back the front of the mapping and returns true once nothing is left, so a caller can
// repeat it until then. Pointers into the released part are invalid afterwards.
bool MappedText::let_go(std::size_t bytes) {
    if (!m_data) return true;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Whole pages go, at least one, which keeps m_data on the page boundary munmap requires and
    // makes each call advance. With 4096-byte pages, 10000 bytes become 8192 and 100 become 4096.
    const std::size_t part = std::max(page, bytes / page * page);
    if (part >= m_mapped) {
        munmap(m_data, m_mapped);
        m_data = nullptr;
        m_size = m_mapped = 0;
        return true;
    }
    munmap(m_data, part);
    m_data += part;
    m_mapped -= part;
    // The mapping can be longer than its text, so the part let go may reach past the text's end;
    // the size then stops at 0 instead of wrapping around.
    m_size = m_size > part ? m_size - part : 0;
    return false;
}

MappedText::~MappedText() {
    if (m_data) munmap(m_data, m_mapped);
}

// Takes one line as the range [at, end) of `text`. The component's beginning is remembered as an
// offset, so `text` may grow from call to call as long as the bytes already passed stay the same.
void ComponentSplitter::line(std::string_view text, std::size_t at, std::size_t end) {
    const std::string_view line = text.substr(at, end - at);
    if (!m_inside) {
        const bool event = line_is(line, "BEGIN:VEVENT");
        if (event || line_is(line, "BEGIN:VTIMEZONE")) {
            m_inside = true;
            m_zone = !event;
            m_depth = 1;
            m_began = at;
        }
    } else if (starts_with_nocase(line, "BEGIN:")) {
        // Nested parts are counted so that their END does not close the component: BEGIN:VEVENT
        // gives 1, BEGIN:VALARM 2, END:VALARM 1 and END:VEVENT 0. The name after END is not
        // compared.
        ++m_depth;
    } else if (starts_with_nocase(line, "END:") && --m_depth == 0) {
        m_inside = false;
        if (end - m_began <= kMaxComponentBytes) {
            components.push_back({m_zone, text.substr(m_began, end - m_began)});
        } else if (!m_warned) {
            m_warned = true;
            log::warn("Calendar event skipped: it is larger than 2 MiB",
                      {{"file", m_path.string()}, {"bytes", std::to_string(end - m_began)}});
        }
    }
}

std::vector<ComponentText> split_components(std::string_view text, const std::filesystem::path& path) {
    ComponentSplitter splitter(path);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        splitter.line(text, at, end);
        at = end;
    }
    // A component whose END never came is left out, since it is added on closing.
    return std::move(splitter.components);
}

TextReader::~TextReader() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_data) munmap(m_data, m_mapped);
}

bool TextReader::open(const std::filesystem::path& path) {
    m_path = path;
    m_splitter = ComponentSplitter(path);
    auto opened = open_regular_file(path);
    if (!opened) return false;
    m_fd = opened->release();
    // Room for the size the file has now and one byte more, grown while it grows as it is read,
    // up to one byte beyond the limit (which tells a file above it).
    struct stat st {};
    const std::size_t expected = ::fstat(m_fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    m_mapped = std::min(expected, kMaxFileBytes) + 1;
    void* pages = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        m_mapped = 0;
        return false;
    }
    m_data = static_cast<char*>(pages);
    return true;
}

// Ends the reading with no text and no components. Setting m_done makes later calls of step return
// true at once.
void TextReader::fail() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_data) munmap(m_data, m_mapped);
    m_data = nullptr;
    m_mapped = m_filled = m_at = m_out = 0;
    m_splitter.components.clear();
    m_done = true;
}

// Returns false when `allows` refused, and the next call goes on from there. True means finished,
// which includes a file that was given up through fail().
bool TextReader::step(const std::function<bool()>& allows) {
    // Read in parts of 1 MiB, each after asking.
    constexpr std::size_t kChunk = 1024 * 1024;
    while (!m_done && m_fd >= 0) {
        if (!allows()) return false;
        if (m_filled == m_mapped) {
            // A full buffer of this size already holds one byte more than the limit. The
            // descriptor is still open here, and fail() closes it below.
            if (m_mapped > kMaxFileBytes) break;
            const std::size_t grown = std::min(m_mapped * 2, kMaxFileBytes + 1);
            // The pages may move, which does no harm at this point because cutting into components
            // starts after the reading has ended.
            void* pages = mremap(m_data, m_mapped, grown, MREMAP_MAYMOVE);
            if (pages == MAP_FAILED) {
                fail();
                return true;
            }
            m_data = static_cast<char*>(pages);
            m_mapped = grown;
        }
        const ssize_t n = ::read(m_fd, m_data + m_filled, std::min(kChunk, m_mapped - m_filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(m_fd);
            m_fd = -1;
            break;
        }
        m_filled += static_cast<std::size_t>(n);
    }
    if (m_done) return true;
    if (m_fd >= 0 && m_filled <= kMaxFileBytes) return false;
    if (m_filled > kMaxFileBytes) {
        log::warn("Calendar file skipped: it is larger than 16 MiB", {{"file", m_path.string()}});
        fail();
        return true;
    }
    // Overlong lines are dropped in place (with the folded lines that continue them), and each
    // line kept is cut into the components at once.
    const std::string_view raw(m_data, m_filled);
    for (std::size_t lines = 0; m_at < m_filled; ++lines) {
        // The count starts anew in each call, so `allows` is asked before a call's first line and
        // then once per 256 lines. m_at, m_out and m_dropping keep the place in between.
        if (lines % 256 == 0 && !allows()) return false;
        const std::size_t newline = raw.find('\n', m_at);
        const std::size_t end = newline == std::string_view::npos ? m_filled : newline + 1;
        const std::size_t size = end - m_at;
        ++m_line_number;
        const std::size_t at = m_at;
        m_at = end;
        if (size > kMaxLineBytes) {
            log::warn(
                "Calendar file line skipped: it is longer than 1 MiB",
                {{"file", m_path.string()}, {"line", std::to_string(m_line_number)}, {"bytes", std::to_string(size)}});
            m_dropping = true;
            continue;
        }
        if (m_dropping && size > 0 && (m_data[at] == ' ' || m_data[at] == '\t')) continue;
        m_dropping = false;
        // m_out never passes `at`, so only bytes already gone through are overwritten. After a
        // 10-byte line and a dropped one of 2000000 bytes, a 20-byte line moves from 2000010 to 10
        // and m_out becomes 30. The splitter therefore gets offsets in the compacted text.
        if (m_out != at) std::memmove(m_data + m_out, m_data + at, size);
        m_splitter.line(std::string_view(m_data, m_out + size), m_out, m_out + size);
        m_out += size;
    }
    m_done = true;
    return true;
}

// To be called once step has returned true. The pages change owner without moving, so views cut
// from them still point at their text. m_mapped goes along with the possibly shorter m_size
// because unmapping needs the full length.
MappedText TextReader::take_text() {
    MappedText text;
    if (m_data && m_out > 0) {
        text.m_data = std::exchange(m_data, nullptr);
        text.m_mapped = std::exchange(m_mapped, 0);
        text.m_size = m_out;
    }
    return text;
}

}  // namespace quorla::platform::ical

#pragma once
// Calendar files read at a bounded cost: at most 16 MiB of a file, physical lines above 1 MiB
// dropped (with the folded lines that continue them), and the file cut into its events and zone
// definitions so that each is parsed on its own, never the whole file at once.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorla::platform::ical {

inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// The file's text without its overlong lines (each logged); nothing when it is larger than
// 16 MiB (logged) or cannot be read.
std::optional<std::string> read_bounded(const std::filesystem::path& path);

// A copy of a text in pages of its own, outside the heap: let go, its memory goes back to the
// system at once, however what was read from it lies in the heap. Empty when no pages were had.
class MappedText {
public:
    MappedText() = default;
    explicit MappedText(std::string_view text);
    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&& other) noexcept;
    ~MappedText();

    std::string_view view() const { return {m_data, m_size}; }
    // Lets go of about `bytes` of its pages, from its start, the text being read no more; true
    // once all are let go. A large text's pages take milliseconds to hand back all at once.
    bool let_go(std::size_t bytes);

private:
    friend class TextReader;
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0;  // the pages' size, at least m_size
};

// One VEVENT or VTIMEZONE of a calendar text, from its BEGIN line to its END line, at whatever
// depth it is nested.
struct ComponentText {
    bool zone = false;
    std::string_view text;
};

// The events and zone definitions of `text`, in order; those without their END line are left
// out, and so are those above 2 MiB (logged once per file with `path`).
std::vector<ComponentText> split_components(std::string_view text, const std::filesystem::path& path);

// Cuts a text into its components a line at a time, as split_components does.
class ComponentSplitter {
public:
    explicit ComponentSplitter(std::filesystem::path path = {}) : m_path(std::move(path)) {}
    // The line [at, end) of `text`, which holds every line before it.
    void line(std::string_view text, std::size_t at, std::size_t end);
    std::vector<ComponentText> components;

private:
    std::filesystem::path m_path;
    bool m_inside = false;
    bool m_zone = false;
    int m_depth = 0;
    std::size_t m_began = 0;
    bool m_warned = false;
};

// A calendar file read and cut into its components a part at a time, as read_bounded and
// split_components do it at once: a large file's first passes keep within their budget.
class TextReader {
public:
    TextReader() = default;
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;
    ~TextReader();

    // Opens `path` (a regular file only); false when it cannot be read.
    bool open(const std::filesystem::path& path);
    // Reads and cuts on while `allows()` says so; true once done, with the whole text cut, or
    // with nothing when the file is above 16 MiB (logged) or could not be read on.
    bool step(const std::function<bool()>& allows);
    // Once done: the text without its overlong lines, which the components point into.
    MappedText take_text();
    std::vector<ComponentText> take_components() { return std::move(m_splitter.components); }

private:
    void fail();
    std::filesystem::path m_path;
    int m_fd = -1;
    char* m_data = nullptr;
    std::size_t m_mapped = 0;
    std::size_t m_filled = 0;  // read so far
    std::size_t m_at = 0;      // the next line to look at
    std::size_t m_out = 0;     // the end of the lines kept, moved down over those dropped
    std::size_t m_line_number = 0;
    bool m_dropping = false;
    bool m_done = false;
    ComponentSplitter m_splitter;
};

}  // namespace quorla::platform::ical

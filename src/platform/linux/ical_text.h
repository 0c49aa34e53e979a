#pragma once
// Calendar files read at a bounded cost: at most 16 MiB of a file, physical lines above 1 MiB
// dropped (with the folded lines that continue them), and the file cut into its events and zone
// definitions so that each is parsed on its own, never the whole file at once.

#include <cstddef>
#include <filesystem>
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

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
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

}  // namespace quorla::platform::ical

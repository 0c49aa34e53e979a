#include "data/recording_path.h"

#include <string>
#include <system_error>
#include <vector>

namespace quorla::data {

namespace {

namespace fs = std::filesystem;

// Path components without "." and the empty element of a trailing separator, so that
// "/a/b/", "/a/./b" and "/a/b" compare equal. ".." stays: only canonicalisation may resolve it.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part);
    }
    return parts;
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

}  // namespace

std::optional<fs::path> recording_path(const fs::path& recordings_dir, std::string_view session_id,
                                       std::string_view stored) {
    const std::string expected = std::string(session_id) + ".wav";
    const fs::path path(stored);
    if (!path.has_parent_path() || !path.has_filename() || path.filename().native() != expected) return std::nullopt;

    const fs::path parent = path.parent_path();
    if (same_components(parent, recordings_dir)) return recordings_dir / expected;

    std::error_code error;
    const fs::path canonical_parent = fs::canonical(parent, error);
    if (error || !same_components(canonical_parent, recordings_dir)) return std::nullopt;
    return recordings_dir / expected;
}

}  // namespace quorla::data

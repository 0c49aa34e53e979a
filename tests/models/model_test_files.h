#pragma once
// Small helpers shared by the model tests.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorla::models::test {

// `size` bytes starting with `prefix`, then a fixed pattern that is not all one value.
inline std::string pattern_body(std::uint64_t size, std::string_view prefix = {}) {
    std::string body(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + 7) % 251);
    std::copy_n(prefix.begin(), std::min<std::uint64_t>(prefix.size(), size), body.begin());
    return body;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Every file name in `folder`, sorted; empty when the folder does not exist.
inline std::vector<std::string> file_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quorla::models::test

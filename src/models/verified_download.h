#pragma once
// Downloads one file into a temporary file and accepts it only with the exact expected size
// and SHA-256 digest. The body streams into the file while the digest is computed, so a
// 1.5 GB model is never held in memory nor read twice. No resume, no range request, no retry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "models/model_sources.h"

namespace quorla::models {

inline constexpr std::uint64_t kProgressStep = 102'400;

// Called with (expected size, 0) before the first byte, then at most once per
// `kProgressStep` bytes, and with (expected size, expected size) once the digest matched.
using DownloadProgress = std::function<void(std::uint64_t total, std::uint64_t downloaded)>;

// Creates `temp_path` (it must not exist yet) and fills it. On failure the temporary file
// may be left behind: the caller removes it (see PartFile).
Status download_verified(std::string_view url, const std::filesystem::path& temp_path, std::uint64_t expected_size,
                         std::string_view expected_sha256, const DownloadProgress& progress,
                         const DownloadLimits& limits = {});

// A fresh temporary path beside `file_name` in `folder`: "<file name>.<uuid v4>.part", new
// for every attempt, so two downloads never share one and a leftover is never reused.
std::filesystem::path part_path(const std::filesystem::path& folder, std::string_view file_name);

// Removes the temporary file when it goes out of scope, unless it was moved into place.
class PartFile {
public:
    explicit PartFile(std::filesystem::path path) : m_path(std::move(path)) {}
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Moves the file to `destination`, replacing any file there; the system's error text on failure.
    Status install_as(const std::filesystem::path& destination);

private:
    std::filesystem::path m_path;
    bool m_installed = false;
};

// The payload of the download progress events: {model, total, downloaded}.
Json progress_payload(std::string_view file_name, std::uint64_t total, std::uint64_t downloaded);

}  // namespace quorla::models

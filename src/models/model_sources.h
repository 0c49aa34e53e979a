#pragma once
// Where model files are downloaded from, the digests they must have, and how long a download
// may wait. The application always uses `built_in_model_sources()`; tests point the addresses
// at a local server and give the digests of the files it serves.

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace quorla::models {

struct DownloadLimits {
    std::chrono::milliseconds connect_timeout{20'000};
    // A download fails when no data arrives for this long.
    std::chrono::milliseconds stall_timeout{60'000};
};

struct ModelSources {
    // A speech model's address is this followed directly by its file name.
    std::string speech_base_url;
    // A speaker model's address is this followed by its address segment.
    std::string speaker_base_url;
    // Expected SHA-256 of each file (64 lower-case hex characters), by file name.
    std::map<std::string, std::string, std::less<>> sha256;
    DownloadLimits limits;

    // The expected digest of `file_name`; empty when none is known, which no download matches.
    std::string expected_sha256(std::string_view file_name) const;
};

ModelSources built_in_model_sources();

}  // namespace quorla::models

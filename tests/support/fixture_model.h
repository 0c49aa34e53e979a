#pragma once
// The generated speech model padded to the tiny model's exact size, which tests place as
// models/ggml-tiny.bin. It is not the published file, so the test programs' own model tables
// expect its digest there instead of the published one.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/regular_file.h"
#include "models/model_sources.h"
#include "models/model_verdicts.h"

namespace quorla::testing {

inline std::filesystem::path tiny_fixture_model() {
    return std::filesystem::path(QUORLA_FIXTURE_DIR) / "ggml-fixture-tiny.bin";
}

// The SHA-256 of the file at `path` as it is now: what a test that loads a generated model
// gives the loader as the digest it must have. Empty when the file cannot be read.
inline std::string sha256_of_file(const std::filesystem::path& path) {
    auto fd = open_regular_file(path);
    if (!fd) return std::string();
    return models::file_sha256(fd->get()).value_or(std::string());
}

// Empty when the fixture cannot be read (a test that uses it then fails on its own).
inline const std::string& tiny_fixture_sha256() {
    static const std::string digest = sha256_of_file(tiny_fixture_model());
    return digest;
}

inline void expect_tiny_fixture(models::ModelSources& sources) {
    sources.sha256["ggml-tiny.bin"] = tiny_fixture_sha256();
}

}  // namespace quorla::testing

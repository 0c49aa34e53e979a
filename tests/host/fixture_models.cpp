// The generated test models that the desktop tests' build of the program takes as the
// published files (see src/desktop_main.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/core.h>

#include "models/model_sources.h"
#include "support/fixture_model.h"

namespace quorla::testing {

namespace {

// The tiny fixture's digest, kept beside it under the file's size, change time and inode: hashing
// its 75 MB at every start would put a cost on the program's start that the product, which
// knows its digests, never pays (the start benchmarks time this build). A fixture made anew has
// another identity and is hashed again.
std::string remembered_tiny_fixture_sha256() {
    const auto fixture = tiny_fixture_model();
    struct stat info {};
    if (::stat(fixture.c_str(), &info) != 0) return tiny_fixture_sha256();
    const std::string identity = fmt::format("{} {} {} {}", info.st_size, info.st_ctim.tv_sec, info.st_ctim.tv_nsec,
                                             static_cast<unsigned long long>(info.st_ino));
    const auto kept = std::filesystem::path(fixture.string() + ".digest");
    {
        std::ifstream in(kept);
        std::string line;
        std::string digest;
        if (std::getline(in, line) && line == identity && std::getline(in, digest) && digest.size() == 64)
            return digest;
    }
    const std::string digest = tiny_fixture_sha256();
    if (digest.empty()) return digest;
    // Written whole under another name and renamed, as two programs may start at once.
    const auto temporary = std::filesystem::path(fmt::format("{}.{}", kept.string(), ::getpid()));
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << identity << "\n" << digest << "\n";
    }
    std::error_code error;
    std::filesystem::rename(temporary, kept, error);
    if (error) std::filesystem::remove(temporary, error);
    return digest;
}

}  // namespace

void expect_fixture_models(models::ModelSources& sources) {
    sources.sha256["ggml-tiny.bin"] = remembered_tiny_fixture_sha256();
}

}  // namespace quorla::testing

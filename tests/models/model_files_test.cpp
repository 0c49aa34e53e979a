/*
 * Checks which names are accepted for a speech model and when a file on disk counts as a usable
 * one. The files are made on the spot in a temporary folder, with only their first bytes and their
 * length set. That is enough because the checks tried here judge name, type, size and magic, not a
 * digest.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "models/model_files.h"
#include "support/temp_dir.h"

namespace quorla::models {
namespace {

using data::WhisperModel;

TEST(ParseModel, AcceptsExactlyTheShortAndFileNames) {
    struct Case {
        const char* name;
        std::optional<WhisperModel> want;
    };
    const Case cases[] = {
        {"tiny", WhisperModel::Tiny},
        {"ggml-tiny.bin", WhisperModel::Tiny},
        {"base", WhisperModel::Base},
        {"ggml-base.bin", WhisperModel::Base},
        {"small", WhisperModel::Small},
        {"ggml-small.bin", WhisperModel::Small},
        {"medium", WhisperModel::Medium},
        {"ggml-medium.bin", WhisperModel::Medium},
        {"Base", std::nullopt},
        {"ggml-base", std::nullopt},
        {" base", std::nullopt},
        {"base ", std::nullopt},
        {"models/ggml-base.bin", std::nullopt},
        {"GGML-TINY.BIN", std::nullopt},
        {"large", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = parse_model(c.name);
        if (c.want) {
            ASSERT_TRUE(model) << model.error();
            EXPECT_EQ(*model, *c.want);
        } else {
            ASSERT_FALSE(model);
            EXPECT_EQ(model.error(), "Unsupported speech model");
        }
    }
}

// A file of `size` bytes that begins with `head`; sparse, so even the largest model size is cheap.
void make_file(const std::filesystem::path& path, std::uint64_t size, std::string_view head) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed ASSERT returns from make_file only; the calling test goes on to its own checks.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Has to follow the write: growing the file leaves a hole that reads as zeros, so an empty
    // head gives a file of the right size with no magic.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

TEST(ModelReady, NeedsAListedNameTheExactSizeAndTheGgmlMagic) {
    testing::TempDir dir;
    const std::uint64_t tiny = speech_model(WhisperModel::Tiny).size;
    const std::uint64_t medium = speech_model(WhisperModel::Medium).size;
    struct Case {
        const char* name;
        std::uint64_t size;
        std::string_view head;
        bool ready;
    };
    // Each refused row breaks one condition and keeps the others. The ggml magic number 0x67676d6c
    // is stored little-endian, so a file begins with the bytes 6c 6d 67 67, which read lmgg; what
    // follows them is not judged, as the medium row shows.
    const Case cases[] = {
        {"ggml-tiny.bin", tiny, "lmgg", true},      {"ggml-medium.bin", medium, "lmgg\x01\x02", true},
        {"ggml-tiny.bin", tiny - 1, "lmgg", false}, {"ggml-tiny.bin", tiny + 1, "lmgg", false},
        {"ggml-tiny.bin", tiny, "ggml", false},  // the magic written the wrong way round
        {"ggml-tiny.bin", tiny, "", false},         {"ggml-base.bin", tiny, "lmgg", false},  // another model's size
        {"model.bin", tiny, "lmgg", false},         {"ggml-tiny.bin.1234.part", tiny, "lmgg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.size << " " << c.head);
        auto path = dir / c.name;
        make_file(path, c.size, c.head);
        EXPECT_EQ(model_ready(path), c.ready);
        // Also leaves ggml-tiny.bin absent for the check after the loop.
        std::filesystem::remove(path);
    }

    EXPECT_FALSE(model_ready(dir / "ggml-tiny.bin"));  // absent
    // A folder under an accepted name must be refused as well.
    std::filesystem::create_directory(dir / "ggml-tiny.bin");
    EXPECT_FALSE(model_ready(dir / "ggml-tiny.bin"));

    // The name rule belongs to model_ready; the content check takes any path.
    make_file(dir / "model.bin", tiny, "lmgg");
    EXPECT_TRUE(model_file_matches(dir / "model.bin", WhisperModel::Tiny));
    // The same file fails for another model, since its length is that of tiny.
    EXPECT_FALSE(model_file_matches(dir / "model.bin", WhisperModel::Base));
}

}  // namespace
}  // namespace quorla::models

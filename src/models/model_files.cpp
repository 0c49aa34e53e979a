/*
 * Holds the tables of speech and speaker models and decides from a file's name, size and first
 * four bytes whether it is a speech model ready for use. model_ready turns the name into a model
 * through parse_model, and model_file_matches then opens the file and compares it with that
 * model's table row. No digest is computed here; check_speech_model makes that comparison.
 */
#include "models/model_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/regular_file.h"

namespace quorla::models {

namespace {

using data::WhisperModel;

constexpr std::array<SpeechModel, 4> kSpeechModels{{
    {WhisperModel::Tiny, "tiny", "ggml-tiny.bin", 77'691'713},
    {WhisperModel::Base, "base", "ggml-base.bin", 147'951'465},
    {WhisperModel::Small, "small", "ggml-small.bin", 487'601'967},
    {WhisperModel::Medium, "medium", "ggml-medium.bin", 1'533'763'059},
}};

constexpr std::array<SpeakerModel, 2> kSpeakerModels{kSegmentationModel, kEmbeddingModel};

// Reads exactly `out.size()` bytes unless the file ends or fails first.
bool read_exactly(int fd, std::span<unsigned char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        // A signal can interrupt the read before any byte arrives. This has to come first, because
        // the next line takes every n below 1 as failure, end of file included.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::span<const SpeechModel> speech_models() { return kSpeechModels; }

const SpeechModel& speech_model(WhisperModel model) {
    for (const auto& m : kSpeechModels) {
        if (m.model == model) return m;
    }
    return kSpeechModels[1];  // unreachable: every variant is in the table
}

std::span<const SpeakerModel> speaker_models() { return kSpeakerModels; }

std::filesystem::path models_dir(const std::filesystem::path& data_dir) { return data_dir / "models"; }

std::filesystem::path speaker_models_dir(const std::filesystem::path& data_dir) {
    return models_dir(data_dir) / "speakers";
}

Result<WhisperModel> parse_model(std::string_view name) {
    for (const auto& m : kSpeechModels) {
        if (name == m.short_name || name == m.file_name) return m.model;
    }
    return fail("Unsupported speech model");
}

bool model_file_matches(const std::filesystem::path& path, WhisperModel model) {
    auto file = open_regular_file(path);
    if (!file) return false;
    struct stat info {};
    // Asks the open descriptor, not the path, so the size and the bytes read below belong to the
    // same file even if the name is replaced meanwhile.
    if (::fstat(file->get(), &info) != 0) return false;
    if (static_cast<std::uint64_t>(info.st_size) != speech_model(model).size) return false;
    std::array<unsigned char, 4> magic{};
    if (!read_exactly(file->get(), magic)) return false;
    // The first byte is the lowest: 6C 6D 67 67 in the file gives 0x67676D6C. The cast on the last
    // byte keeps its shift out of the sign bit of int.
    const std::uint32_t value = magic[0] | (magic[1] << 8) | (magic[2] << 16) | (std::uint32_t(magic[3]) << 24);
    return value == kGgmlMagic;
}

bool model_ready(const std::filesystem::path& path) {
    // The accepted names are plain ASCII, so a name that is not valid UTF-8 never matches.
    auto model = parse_model(path.filename().native());
    return model && model_file_matches(path, *model);
}

}  // namespace quorla::models

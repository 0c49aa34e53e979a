#pragma once
// Speech model files placed by hand that cannot be used: every `ggml-*.bin` in the models
// folder that is not a speech model ready for use, with the reason, so the model screen can
// say why a file the user placed is not offered.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/records.h"
#include "models/model_sources.h"

namespace quorla::models {

enum class UnusedReason {
    UnknownName,  // not one of the four file names
    WrongSize,    // a model's file name, but not that model's exact size
    NotGgml,      // the model's name and size, but no ggml magic
    Damaged,      // name, size and magic, but not the published file's content
    NotRegular,   // a model's file name on a folder, a pipe or a device
    Unreadable,   // a model's file name on something that cannot be opened or read
};

// The reason's name where the model screen reads it ("name", "size", "content", "damaged",
// "kind").
std::string_view unused_reason_name(UnusedReason reason);

struct UnusedModelFile {
    std::string file_name;
    std::uint64_t size = 0;
    UnusedReason reason = UnusedReason::UnknownName;
    std::optional<data::WhisperModel> model;  // the model its name names, if any
    std::string cause;                        // why an Unreadable file cannot be read: the system's text
};

// Sorted by file name. Files of other names are left out, and so are folders, pipes and devices
// except under a model's file name; a folder that cannot be read gives none. A file of a model's
// name, size and magic is checked against the digest `sources` expect for it.
std::vector<UnusedModelFile> unused_speech_model_files(const std::filesystem::path& models_dir,
                                                       const ModelSources& sources);

}  // namespace quorla::models

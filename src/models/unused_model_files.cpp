#include "models/unused_model_files.h"

#include <algorithm>
#include <system_error>

#include "models/model_files.h"

namespace quorla::models {

std::vector<UnusedModelFile> unused_speech_model_files(const std::filesystem::path& models_dir) {
    std::vector<UnusedModelFile> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(models_dir, error);
    if (error) return found;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("ggml-") || !name.ends_with(".bin")) continue;
        std::error_code status_error;
        if (!entry.is_regular_file(status_error)) continue;  // a link is judged by its target
        if (model_ready(entry.path())) continue;
        UnusedModelFile file{name, 0, UnusedReason::UnknownName, std::nullopt};
        std::error_code size_error;
        const auto size = std::filesystem::file_size(entry.path(), size_error);
        if (!size_error) file.size = size;
        if (auto model = parse_model(name)) {
            file.model = *model;
            file.reason = !size_error && size == speech_model(*model).size ? UnusedReason::NotGgml
                                                                             : UnusedReason::WrongSize;
        }
        found.push_back(std::move(file));
    }
    std::ranges::sort(found, {}, &UnusedModelFile::file_name);
    return found;
}

}  // namespace quorla::models

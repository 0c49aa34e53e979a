#include <system_error>

#include "models/model_downloads.h"
#include "models/model_files.h"
#include "models/verified_download.h"

namespace quorla::models {

Status download_speaker_models(const std::filesystem::path& data_dir, platform::EventSink& events,
                               const ModelSources& sources) {
    const auto folder = speaker_models_dir(data_dir);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());

    for (const auto& model : speaker_models()) {
        const std::string file_name(model.file_name);
        PartFile part(part_path(folder, file_name));
        auto progress = [&](std::uint64_t total, std::uint64_t downloaded) {
            events.emit("speaker-download-progress", progress_payload(file_name, total, downloaded));
        };
        TRY(download_verified(sources.speaker_base_url + std::string(model.address_segment), part.path(), model.size,
                              sources.expected_sha256(file_name), progress, sources.limits));
        TRY(part.install_as(folder / file_name));
    }
    return {};
}

}  // namespace quorla::models

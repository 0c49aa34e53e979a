#include <system_error>

#include "core/log.h"
#include "models/model_downloads.h"
#include "models/model_files.h"
#include "models/verified_download.h"
#include "platform/events.h"

namespace quorla::models {

Status download_model(const std::filesystem::path& data_dir, std::string_view model_name,
                      platform::EventSink& events, const ModelSources& sources) {
    const auto folder = models_dir(data_dir);
    TRY_ASSIGN(const auto model, parse_model(model_name));
    const auto& info = speech_model(model);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());

    const std::string file_name(info.file_name);
    const std::string url = sources.speech_base_url + file_name;
    const auto destination = folder / file_name;
    log::info("Downloading model from " + url + " to \"" + destination.string() + "\"");
    events.emit(events::kModelDownloadStarted, Json(file_name));

    PartFile part(part_path(folder, file_name));
    auto progress = [&](std::uint64_t total, std::uint64_t downloaded) {
        events.emit(events::kModelDownloadProgress, progress_payload(file_name, total, downloaded));
    };
    TRY(download_verified(url, part.path(), info.size, sources.expected_sha256(file_name), progress, sources.limits));
    if (!model_file_matches(part.path(), model)) return fail("Invalid speech model format");
    TRY_CTX(part.install_as(destination), "Could not install downloaded model: ");

    events.emit(events::kModelDownloadComplete, Json(file_name));
    log::info("Model downloaded successfully: \"" + destination.string() + "\"");
    return {};
}

}  // namespace quorla::models

/*
 * Downloads a speech model into the models folder and reports start, progress and completion as
 * events. The data goes to a part file, which is installed under its final name only after the
 * download and format checks pass. A failure after the start event returns an error without a
 * completion event, so listeners cannot rely on one arriving.
 */
#include <system_error>

#include "core/log.h"
#include "models/model_downloads.h"
#include "models/model_files.h"
#include "models/model_verdicts.h"
#include "models/verified_download.h"
#include "platform/events.h"

namespace quorla::models {

Status download_model(const std::filesystem::path& data_dir, std::string_view model_name, platform::EventSink& events,
                      const ModelSources& sources) {
    const auto folder = models_dir(data_dir);
    const auto parsed = parse_model(model_name);
    // An unknown name stops here, before any folder is created or event sent.
    if (!parsed) return fail(ErrorKind::BadDownload, parsed.error());
    const auto model = *parsed;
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
    // Checked on the part file, so a file of the wrong format never takes the place of an
    // installed model.
    if (!model_file_matches(part.path(), model)) return fail(ErrorKind::BadDownload, "Invalid speech model format");
    if (auto installed = part.install_as(destination); !installed)
        return fail(ErrorKind::BadDownload, "Could not install downloaded model: " + installed.error());
    // The digest was checked on the way in: the first check of the new file need not read it.
    remember_digest(destination, sources.expected_sha256(file_name));

    events.emit(events::kModelDownloadComplete, Json(file_name));
    log::info("Model downloaded successfully: \"" + destination.string() + "\"");
    return {};
}

}  // namespace quorla::models

/*
 * Fetches the two speaker model files one after the other into the speakers folder, or refuses
 * with instructions for placing them by hand. Each goes to its own part file, has its size and
 * digest checked by download_verified, and only then is renamed to its final name. The first
 * failure ends the run, so the second model is not attempted when the first one fails.
 */
#include <cstdint>
#include <string>
#include <system_error>

#include "models/model_downloads.h"
#include "models/model_files.h"
#include "models/verified_download.h"
#include "platform/events.h"

namespace quorla::models {

namespace {

// 29292684 as "29,292,684".
std::string with_thousands(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so a comma already placed never shifts the next position: 29292684 has
    // 8 digits, which puts commas at 5 and then 2, and the loop stops with at = 2.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

std::string place_speaker_models_by_hand(const std::filesystem::path& folder) {
    const auto& a = kSegmentationModel;
    const auto& b = kEmbeddingModel;
    return "Speaker models can’t be downloaded here because their published files can’t be verified. To label "
           "speakers, copy " +
           std::string(a.file_name) + " (" + with_thousands(a.size) + " bytes) and " + std::string(b.file_name) + " (" +
           with_thousands(b.size) + " bytes) into " + folder.string() + ".";
}

Status download_speaker_models(const std::filesystem::path& data_dir, platform::EventSink& events,
                               const ModelSources& sources) {
    const auto folder = speaker_models_dir(data_dir);
    // Without a digest to check, a transfer could never be accepted: say so before any byte
    // moves, and what the user can do instead (readiness checks the exact sizes).
    for (const auto& model : speaker_models())
        if (sources.expected_sha256(model.file_name).empty()) return fail(place_speaker_models_by_hand(folder));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());

    for (const auto& model : speaker_models()) {
        const std::string file_name(model.file_name);
        // Declared inside the loop so that its destructor tries to remove the part file whenever
        // this pass ends before install_as has succeeded.
        PartFile part(part_path(folder, file_name));
        auto progress = [&](std::uint64_t total, std::uint64_t downloaded) {
            events.emit(events::kSpeakerDownloadProgress, progress_payload(file_name, total, downloaded));
        };
        TRY(download_verified(sources.speaker_base_url + std::string(model.address_segment), part.path(), model.size,
                              sources.expected_sha256(file_name), progress, sources.limits));
        TRY(part.install_as(folder / file_name));
    }
    return {};
}

}  // namespace quorla::models

/*
 * Lists the ggml-*.bin entries of the models folder that cannot be used, with the reason for each.
 * An entry's name is first matched with parse_model: unknown names are reported from the directory
 * entry and size alone, while known ones go through check_speech_model, whose verdict is
 * translated into an UnusedReason. Ready files are dropped, and the result is sorted by name.
 */
#include "models/unused_model_files.h"

#include <algorithm>
#include <system_error>

#include "models/model_files.h"
#include "models/model_verdicts.h"

namespace quorla::models {

std::string_view unused_reason_name(UnusedReason reason) {
    switch (reason) {
        case UnusedReason::UnknownName: return "name";
        case UnusedReason::WrongSize: return "size";
        case UnusedReason::NotGgml: return "content";
        case UnusedReason::Damaged: return "damaged";
        case UnusedReason::NotRegular: return "kind";
        case UnusedReason::Unreadable: return "unreadable";
    }
    return "name";
}

std::vector<UnusedModelFile> unused_speech_model_files(const std::filesystem::path& models_dir,
                                                       const ModelSources& sources) {
    std::vector<UnusedModelFile> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(models_dir, error);
    if (error) return found;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("ggml-") || !name.ends_with(".bin")) continue;
        // The prefix required above rules out the short names, so only a full file name can match
        // here; ggml-large.bin, for example, gives no model and stays UnknownName.
        const auto model = parse_model(name);
        UnusedModelFile file{name, 0, UnusedReason::UnknownName, std::nullopt};
        if (!model) {
            std::error_code status_error;
            if (!entry.is_regular_file(status_error)) continue;  // a link is judged by its target
            std::error_code size_error;
            const auto size = std::filesystem::file_size(entry.path(), size_error);
            // If the size cannot be read it stays 0, and the file is still listed.
            if (!size_error) file.size = size;
            found.push_back(std::move(file));
            continue;
        }
        file.model = *model;
        // Can take seconds: a file with the right size and magic is hashed in full when an
        // expected digest exists and no usable one is remembered.
        const ModelCheck check = check_speech_model(models_dir, *model, sources.expected_sha256(name));
        switch (check.verdict) {
            case ModelVerdict::Ready:
            // The continue acts on the loop over entries, so such a file never reaches push_back;
            // the break in the other cases leaves only the switch.
            case ModelVerdict::Missing: continue;  // a dangling link is no file
            case ModelVerdict::NotRegular: file.reason = UnusedReason::NotRegular; break;
            case ModelVerdict::WrongSize: file.reason = UnusedReason::WrongSize; break;
            case ModelVerdict::NotGgml: file.reason = UnusedReason::NotGgml; break;
            case ModelVerdict::Damaged: file.reason = UnusedReason::Damaged; break;
            case ModelVerdict::Unreadable:
                file.reason = UnusedReason::Unreadable;
                file.cause = std::system_category().message(check.error_number);
                break;
        }
        if (file.reason != UnusedReason::NotRegular) {
            std::error_code size_error;
            const auto size = std::filesystem::file_size(entry.path(), size_error);
            if (!size_error) file.size = size;
        }
        found.push_back(std::move(file));
    }
    std::ranges::sort(found, {}, &UnusedModelFile::file_name);
    return found;
}

}  // namespace quorla::models

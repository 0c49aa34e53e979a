#include "app/speech_model_check.h"

#include "core/log.h"
#include "models/model_files.h"
#include "transcription/whisper.h"

namespace quorla::app {

models::ModelVerdict speech_model_verdict(const AppState& state, data::WhisperModel model) {
    return models::check_speech_model(state.models_dir(), model,
                                      state.model_sources.expected_sha256(models::speech_model(model).file_name));
}

bool speech_model_ready(const AppState& state, data::WhisperModel model) {
    return speech_model_verdict(state, model) == models::ModelVerdict::Ready;
}

Status check_speech_model_file(const AppState& state, const std::filesystem::path& model_file) {
    auto model = models::parse_model(model_file.filename().native());
    if (model) {
        const auto verdict = speech_model_verdict(state, *model);
        // A file that is not there at all is the loader's to report.
        if (verdict == models::ModelVerdict::Ready || verdict == models::ModelVerdict::Missing) return {};
    }
    log::warn("The speech model file was not loaded: it is not the published file", {{"file", model_file.string()}});
    return fail(std::string(transcription::kSpeechModelUnreadable));
}

}  // namespace quorla::app

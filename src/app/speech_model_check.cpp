/*
 * Judges a speech model file against the digest that the state's model sources hold for its name,
 * and loads one only when such a digest is known. The verdict starts from a model and looks up its
 * file name; the load starts from a path and works back to the model.
 */
#include "app/speech_model_check.h"

#include "core/log.h"
#include "models/model_files.h"

namespace quorla::app {

models::ModelVerdict speech_model_verdict(const AppState& state, data::WhisperModel model) {
    return models::check_speech_model(state.models_dir(), model,
                                      state.model_sources.expected_sha256(models::speech_model(model).file_name))
        .verdict;
}

bool speech_model_ready(const AppState& state, data::WhisperModel model) {
    return speech_model_verdict(state, model) == models::ModelVerdict::Ready;
}

Result<transcription::WhisperTranscriber> load_speech_model(const AppState& state,
                                                            const std::filesystem::path& model_file,
                                                            std::string_view language,
                                                            const transcription::ModelLoader& loader) {
    auto model = models::parse_model(model_file.filename().native());
    // A file name that stands for no model and a model without a known digest end alike, in the
    // refusal below.
    const std::string digest = model ? state.model_sources.expected_sha256(models::speech_model(*model).file_name) : "";
    if (digest.empty()) {
        log::warn("The speech model file was not loaded: no published digest is known for it",
                  {{"file", model_file.string()}});
        return fail(std::string(transcription::kSpeechModelUnreadable));
    }
    // Either loader receives the digest, so a replacement is given the same value to check the
    // bytes against.
    return loader ? loader(model_file, language, digest)
                  : transcription::WhisperTranscriber::with_language(model_file, language, digest);
}

}  // namespace quorla::app

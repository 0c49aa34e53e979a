#pragma once
// Whether the selected speech model file is ready (its name, size, magic and the published
// file's digest, remembered per file: see models/model_verdicts.h), and its load: the loader
// hashes the very descriptor whisper.cpp reads, so a remembered verdict never decides what is
// loaded.

#include <filesystem>
#include <string_view>

#include "app/app_state.h"
#include "core/result.h"
#include "models/model_verdicts.h"
#include "transcription/whisper.h"

namespace quorla::app {

models::ModelVerdict speech_model_verdict(const AppState& state, data::WhisperModel model);
bool speech_model_ready(const AppState& state, data::WhisperModel model);

// Loads `model_file` (live captions, final processing) when its bytes are the published file's
// that its name stands for; else the sentence of a model that cannot be read. `loader` unset
// means whisper.cpp.
Result<transcription::WhisperTranscriber> load_speech_model(const AppState& state,
                                                            const std::filesystem::path& model_file,
                                                            std::string_view language,
                                                            const transcription::ModelLoader& loader = {});

}  // namespace quorla::app

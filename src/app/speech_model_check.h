#pragma once
// Whether the selected speech model file may be handed to whisper.cpp: its name, size, magic
// and the published file's digest (remembered per file, see models/model_verdicts.h).

#include <filesystem>

#include "app/app_state.h"
#include "core/result.h"
#include "models/model_verdicts.h"

namespace quorla::app {

models::ModelVerdict speech_model_verdict(const AppState& state, data::WhisperModel model);
bool speech_model_ready(const AppState& state, data::WhisperModel model);

// For the roads that load a model file by its path (final processing, live captions): nothing
// when it is a ready speech model, else the sentence of a model that cannot be read.
Status check_speech_model_file(const AppState& state, const std::filesystem::path& model_file);

}  // namespace quorla::app

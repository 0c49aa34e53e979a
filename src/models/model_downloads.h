#pragma once
// Bodies of the interface commands that install model files. Each blocks its thread for the
// whole download (the dispatcher runs it off the main thread), holds no application lock, and
// reports progress through `events`. Every call downloads and replaces, even when a good file
// is already there. On failure the destination is untouched and no temporary file is left.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "models/model_sources.h"
#include "platform/event_sink.h"

namespace quorla::models {

// `download_model`: one speech model, named by short name or file name, into `models`.
// Events: model-download-started, model-download-progress, model-download-complete.
Status download_model(const std::filesystem::path& data_dir, std::string_view model_name, platform::EventSink& events,
                      const ModelSources& sources = built_in_model_sources());

// `download_speaker_models`: both speaker models, in order, into `models/speakers`. A failure
// on the second leaves the first installed. Events: speaker-download-progress. Refused before
// any transfer, with place_speaker_models_by_hand, while either file has no expected digest.
Status download_speaker_models(const std::filesystem::path& data_dir, platform::EventSink& events,
                               const ModelSources& sources = built_in_model_sources());

// What to do instead of a download that cannot be verified: the two files, their exact sizes
// and `folder` (the speakers folder) they go into.
std::string place_speaker_models_by_hand(const std::filesystem::path& folder);

}  // namespace quorla::models

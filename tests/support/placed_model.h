#pragma once
// A speech model loader for tests of the recording pipeline alone, whose generated models stand
// in for the published files: the digest the loaded file must have is its own at the load.

#include <filesystem>
#include <string_view>

#include "support/fixture_model.h"
#include "transcription/whisper.h"

namespace quorla::testing {

inline Result<transcription::WhisperTranscriber> load_placed_model(const std::filesystem::path& file,
                                                                   std::string_view language) {
    return transcription::WhisperTranscriber::with_language(file, language, sha256_of_file(file));
}

}  // namespace quorla::testing

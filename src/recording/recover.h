#pragma once
// Launch recovery of meetings that a crash or a forced quit cut off: those with usable audio
// become `interrupted` (header repaired, end time set from the audio), the others `failed`.
// Deletes no file and emits no event; an `interrupted` meeting keeps its audio for a retried
// transcription.
//
// Threading: runs once on the setup thread, before any recording or command can start.

#include <filesystem>
#include <string_view>

namespace quorla::data {
class Repository;
}

namespace quorla::recording {

inline constexpr std::string_view kRecoveryFailed = "Recording was interrupted before usable audio was saved.";
inline constexpr std::string_view kRecoveryInterrupted =
    "Recording was interrupted. Saved audio is available to recover.";

// Never fails towards its caller: every error is passed over and the next meeting handled.
void recover_interrupted(data::Repository& repository, const std::filesystem::path& data_dir);

}  // namespace quorla::recording

#pragma once
// Final processing of a meeting: its recording becomes the stored final transcript, then the
// automatic summary and export follow and the audio is deleted unless it is retained.
//
// Threading: runs on the calling thread (the recording thread or a retry's thread, never the
// asynchronous runtime) and blocks it throughout. Final transcriptions are serialised by the
// context's transcription lock, held from the start until the transcript is saved.

#include <cstddef>
#include <string_view>

#include "core/result.h"
#include "data/records.h"
#include "recording/processing_context.h"

namespace quorla::recording {

inline constexpr std::string_view kStageWaiting = "Waiting to transcribe";
inline constexpr std::string_view kStageSpeakers = "Identifying speakers locally";
inline constexpr std::string_view kStageSummary = "Generating cloud summary";
inline constexpr std::string_view kExitingAudioSaved =
    "Audio saved. Quorla closed before this meeting was transcribed: choose Retry saved audio to transcribe it.";
inline constexpr std::string_view kMeetingGone = "Meeting no longer exists";
inline constexpr std::string_view kNoRetainedAudio = "This meeting has no retained audio to transcribe";
inline constexpr std::string_view kSpeakerModelsMissing =
    "Your transcript is available. To add speaker labels, install the optional speaker models in Settings.";

// Runs process_transcript, then queues `transcription_saved` or `transcription_failed` (any
// failure, also one after the transcript was saved). Returns its result unchanged.
Result<std::size_t> process(const ProcessingContext& context, std::string_view session_id,
                            const data::UserSettings& settings, bool after_recording);

// The work itself. `settings` is the caller's snapshot; `after_recording` is false for a retried
// transcription, which never starts an automatic summary. Returns the number of segments saved,
// or the error text for the caller to store and report. Sets the meeting `processing` and leaves
// the final status to the caller. A failure after the transcript was saved leaves it saved.
Result<std::size_t> process_transcript(const ProcessingContext& context, std::string_view session_id,
                                       const data::UserSettings& settings, bool after_recording);

}  // namespace quorla::recording

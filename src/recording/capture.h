#pragma once
// One recording, from starting its sources to the complete recording file handed to final
// processing. Every 50 ms turn places the sources' buffers on the 16 kHz timeline and writes
// two-channel frames half a second behind the wall clock (later while a source's audio is late
// to arrive), with level and progress events and six-second chunks for live captions; it stops
// on the stop flag, on sleep, at four hours and when the disk runs out, then drains what the
// sources delivered up to the stop.
//
// Threading: runs on the recording thread and blocks it for the whole recording and its final
// processing; it is the only writer of the recording file.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/capture_channel.h"
#include "capture/capture_manager.h"
#include "capture/timeline_mixer.h"
#include "core/result.h"
#include "recording/capture_context.h"
#include "recording/write_gate.h"

namespace quorla::recording {

// Four hours of samples: a recording stops there by itself.
inline constexpr std::uint64_t kTimeLimitSamples = 230'400'000;
inline constexpr std::size_t kBlockFrames = 4'096;
// The file reaches stable storage after at most this many new frames (1 s).
inline constexpr std::uint64_t kSyncIntervalSamples = 16'000;

inline constexpr std::string_view kFolderUnavailable = "Recording folder is unavailable";
inline constexpr std::string_view kDeviceDisconnected =
    "Audio device disconnected. Saved audio is available for recovery.";
inline constexpr std::string_view kCouldNotKeepUp =
    "Audio capture could not keep up. Saved audio is available for recovery.";
inline constexpr std::string_view kCouldNotSave = "Could not save audio: ";
inline constexpr std::string_view kLiveCatchingUp =
    "Live captions are catching up. All audio is still saved for the final transcript.";
inline constexpr std::string_view kEndedBeforeStart = "Recording ended before capture started";

enum class StopReason { Sleep, TimeLimit, LowDisk };
// "sleep", "time_limit" or "low_disk", as `recording-auto-stopped` carries it.
std::string_view stop_reason_name(StopReason reason);

// Records the recording of `inputs.session_id` into `inputs.recording_path`, then runs final
// processing unless the application is exiting. Returns the number of final segments, or the
// error text (start failures included; the start reporter is told of success only).
Result<std::size_t> capture(const CaptureContext& context, const CaptureInputs& inputs);

// Publishes a description of the active sources: stored as the active device and emitted as
// `audio-device-info` only while `session_id` is the current meeting.
void publish_device(const CaptureContext& context, std::string_view session_id, const capture::AudioDeviceInfo& info);

// The recording thread's body: runs `capture`, answers the start reporter if the capture did
// not, finishes the session in the recording state and sets the meeting's final status with
// `transcription-complete` or `transcription-error`. Never throws.
void run_recording(const CaptureContext& context, const CaptureInputs& inputs);

}  // namespace quorla::recording

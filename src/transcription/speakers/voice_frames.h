#pragma once
// From the segmentation model's class scores to local voices: which of up to three voices
// speak in each output frame, the clip of a voice speaking alone, and its turns.
//
// Output frame f of a window covers window samples [721 + 270 f, 991 + 270 f).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transcription/speakers/segmenter.h"
#include "transcription/speakers/turn_assignment.h"

namespace quorla::transcription::speakers {

inline constexpr std::size_t kFirstFrameOffset = 721;
inline constexpr std::size_t kFrameStep = 270;
inline constexpr std::size_t kLocalVoices = 3;

// One byte per output frame: bit v set when local voice v speaks.
using FrameMasks = std::vector<std::uint8_t>;

// The best-scoring class of each frame (IEEE total order, the later class winning a tie) as a
// mask. Frames are limited to the whole groups of scores present.
FrameMasks frame_masks(const SegmentationScores& scores);

// The samples of every frame where `voice_bit` speaks alone, in order, within the `audio` that
// was actually read, as 16-bit values.
std::vector<std::int16_t> solo_clip(std::span<const float> audio, const FrameMasks& masks, std::uint8_t voice_bit);

// The turns of `voice_bit` (alone or not) longer than 100 ms, within the `audio_frames` read from
// the window at `window_start`, given to `cluster`.
std::vector<SpeakerTurn> voice_turns(const FrameMasks& masks, std::uint8_t voice_bit, std::size_t audio_frames,
                                     std::uint64_t window_start, std::size_t cluster);

// A sample limited to [-1, 1] as a 16-bit value, truncated toward zero; not-a-number is silence.
std::int16_t to_pcm16(float sample);

}  // namespace quorla::transcription::speakers

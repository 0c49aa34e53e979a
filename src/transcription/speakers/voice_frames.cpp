/*
 * Turns per-frame class scores into voice masks, then reads those masks in two ways: as the audio
 * of one voice alone and as that voice's timed turns. Both readings map frames to samples through
 * the same offset and step and cut the result at the audio that was read, so masks may run past
 * its end.
 */
#include "transcription/speakers/voice_frames.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "transcription/speakers/total_order.h"

namespace quorla::transcription::speakers {
namespace {

// Class -> voices: nobody, each voice alone, then the pairs (0+1, 0+2, 1+2).
constexpr std::array<std::uint8_t, kSegmentationClasses> kClassMasks{0, 1, 2, 4, 3, 5, 6};

constexpr std::size_t kMinTurnSamples = 1'600;  // 100 ms
constexpr std::uint64_t kSamplesPerMs = 16;

// Also serves as the end of the frame before: frame 2 covers samples 1,261 up to 1,531, where
// frame 3 starts.
std::size_t frame_start(std::size_t frame) { return kFirstFrameOffset + kFrameStep * frame; }

}  // namespace

FrameMasks frame_masks(const SegmentationScores& scores) {
    const std::size_t frames = std::min(scores.frames, scores.scores.size() / kSegmentationClasses);
    FrameMasks masks(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* row = scores.scores.data() + f * kSegmentationClasses;
        std::size_t best = 0;
        for (std::size_t c = 1; c < kSegmentationClasses; ++c)
            if (total_order_key(row[c]) >= total_order_key(row[best])) best = c;
        masks[f] = kClassMasks[best];
    }
    return masks;
}

std::int16_t to_pcm16(float sample) {
    // Clamping leaves NaN as it is, and converting NaN to an integer is undefined, so it is caught
    // first.
    if (std::isnan(sample)) return 0;
    // Within [-32767, 32767] after the limit, so the conversion cannot overflow.
    return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

std::vector<std::int16_t> solo_clip(std::span<const float> audio, const FrameMasks& masks, std::uint8_t voice_bit) {
    std::vector<std::int16_t> clip;
    for (std::size_t f = 0; f < masks.size(); ++f) {
        // Equality, not a bit test: a frame shared with another voice has a second bit set and is
        // left out.
        if (masks[f] != voice_bit) continue;
        // For frames past the end of the audio both bounds become its size, so the loop adds
        // nothing.
        const std::size_t from = std::min(audio.size(), frame_start(f));
        const std::size_t to = std::min(audio.size(), frame_start(f + 1));
        for (std::size_t i = from; i < to; ++i) clip.push_back(to_pcm16(audio[i]));
    }
    return clip;
}

std::vector<SpeakerTurn> voice_turns(const FrameMasks& masks, std::uint8_t voice_bit, std::size_t audio_frames,
                                     std::uint64_t window_start, std::size_t cluster) {
    std::vector<SpeakerTurn> turns;
    for (std::size_t f = 0; f < masks.size();) {
        if ((masks[f] & voice_bit) == 0) {
            ++f;
            continue;
        }
        const std::size_t first = f;
        while (f < masks.size() && (masks[f] & voice_bit) != 0) ++f;
        const std::size_t start = std::min(audio_frames, frame_start(first));
        const std::size_t end = std::min(audio_frames, frame_start(f));
        // The length is tested after cutting to the audio. Five frames make 1,350 samples and are
        // dropped; six make 1,620 and pass. Frames 0 to 5 of a window at 0 span samples 721–2,341,
        // which gives 45–146 ms.
        if (end > start + kMinTurnSamples)
            turns.push_back({(window_start + start) / kSamplesPerMs, (window_start + end) / kSamplesPerMs, cluster});
    }
    return turns;
}

}  // namespace quorla::transcription::speakers

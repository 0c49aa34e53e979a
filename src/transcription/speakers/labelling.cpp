/*
 * Labels transcript segments in two stages. The first walks the audio in adjoining windows,
 * segments each one, embeds the solo clip of each local voice and assigns it to a cluster,
 * collecting speaker turns. The second hands the turns to assign_speakers, and is reached only
 * when every window has succeeded, so an error leaves the segments untouched.
 */
#include "transcription/speakers/labelling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "transcription/speakers/turn_assignment.h"
#include "transcription/speakers/voice_clusters.h"
#include "transcription/speakers/voice_frames.h"

namespace quorla::transcription::speakers {
namespace {

constexpr std::size_t kMinSoloSamples = 16'000;  // 1 s: shorter clips give unreliable embeddings

bool audible(std::span<const float> samples) {
    return std::any_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x) && x != 0.0f; });
}

// Speaker turns of the whole recording, one window in memory at a time.
Result<std::vector<SpeakerTurn>> find_turns(SpeakerSegmenter& segmenter, SpeakerEmbeddingExtractor& extractor,
                                            MonoFrames& audio) {
    const std::uint64_t total = audio.total_frames();
    // Rounds up so that a partial last window counts: 400,000 frames give 3 windows, and an empty
    // recording gives none.
    const std::uint64_t windows = (total + kWindowFrames - 1) / kWindowFrames;
    // Lives across all windows, since a local voice index has meaning only within its own window;
    // the cluster is what links voices between windows.
    VoiceClusters clusters;
    std::vector<SpeakerTurn> turns;
    std::vector<float> padded(kWindowFrames);
    for (std::uint64_t w = 0; w < windows; ++w) {
        const std::uint64_t window_start = w * kWindowFrames;
        TRY_ASSIGN(std::vector<float> samples, audio.read(window_start, kWindowFrames));
        // The clamp keeps the copy below inside `padded` even if a reader returns more than was
        // asked for.
        const std::span<const float> read(samples.data(), std::min(samples.size(), kWindowFrames));
        if (!audible(read)) continue;

        std::copy(read.begin(), read.end(), padded.begin());
        // The buffer is reused, so without this a short window would end in samples of the one
        // before.
        std::fill(padded.begin() + static_cast<std::ptrdiff_t>(read.size()), padded.end(), 0.0f);
        TRY_ASSIGN(const SegmentationScores scores, segmenter.segment(padded));
        const FrameMasks masks = frame_masks(scores);

        for (std::size_t voice = 0; voice < kLocalVoices; ++voice) {
            // Voices 0, 1 and 2 use mask bits 1, 2 and 4.
            const auto bit = static_cast<std::uint8_t>(1u << voice);
            std::vector<std::int16_t> clip = solo_clip(read, masks, bit);
            if (clip.size() < kMinSoloSamples) continue;
            TRY_ASSIGN(std::vector<float> raw, extractor.embed(clip));
            const std::optional<std::vector<float>> embedding = unit_length(std::move(raw));
            // A voice without a usable embedding or a cluster adds no turns; the window's other
            // voices still go on.
            if (!embedding) continue;
            const std::optional<std::size_t> cluster = clusters.assign(*embedding);
            if (!cluster) continue;
            const std::vector<SpeakerTurn> found = voice_turns(masks, bit, read.size(), window_start, *cluster);
            turns.insert(turns.end(), found.begin(), found.end());
        }
    }
    return turns;
}

}  // namespace

Status label_with(SpeakerSegmenter& segmenter, SpeakerEmbeddingExtractor& extractor, MonoFrames& audio,
                  std::vector<data::TranscriptSegment>& segments) {
    TRY_ASSIGN(std::vector<SpeakerTurn> turns, find_turns(segmenter, extractor, audio));
    assign_speakers(std::move(turns), segments);
    return {};
}

}  // namespace quorla::transcription::speakers

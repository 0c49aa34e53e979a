#pragma once
// The last step of labelling: each transcript segment takes the label of the voice cluster
// that clearly dominates its time span.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/records.h"

namespace quorla::transcription::speakers {

// Milliseconds from the start of the recording, and the voice cluster speaking.
struct SpeakerTurn {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::size_t cluster = 0;
};

// Sets `speaker_id` ("speaker-1", "speaker-2", … numbered in order of first use, segments
// taken by start time) on every segment where one cluster covers at least 60 % of the segment
// and more than 1.5 times the runner-up. Other segments keep what they had.
void assign_speakers(std::vector<SpeakerTurn> turns, std::vector<data::TranscriptSegment>& segments);

}  // namespace quorla::transcription::speakers

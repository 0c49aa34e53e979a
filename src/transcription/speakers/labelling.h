#pragma once
// The labelling run itself, over any segmenter, extractor and audio: 10-second windows, up to
// three local voices per window, their solo clips and embeddings, voice clusters across the
// recording, speaker turns, and finally labels on the transcript segments.

#include <vector>

#include "core/result.h"
#include "data/records.h"
#include "transcription/speakers/embedding_extractor.h"
#include "transcription/speakers/mono_frames.h"
#include "transcription/speakers/segmenter.h"

namespace quorla::transcription::speakers {

// Gives segments "speaker-N" labels (see assign_speakers). On failure (a model or read error,
// whose text is returned) no segment has been changed. Runs on the calling thread.
Status label_with(SpeakerSegmenter& segmenter, SpeakerEmbeddingExtractor& extractor, MonoFrames& audio,
                  std::vector<data::TranscriptSegment>& segments);

}  // namespace quorla::transcription::speakers

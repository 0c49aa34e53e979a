/*
 * Tracks, for each source, where its audio in the file ends and why it may be missing. Observed
 * causes wait in the source's entry until kept or finish finds a long enough gap, which close
 * turns into a record for take to hand over. Positions are sample counts from the start of the
 * file.
 */
#include "recording/source_gaps.h"

#include <utility>

#include "core/log.h"
#include "core/sample_rate.h"

namespace quorla::recording {
namespace {

const char* source_name(capture::CaptureSource source) {
    return source == capture::CaptureSource::Microphone ? "microphone" : "system_audio";
}

}  // namespace

SourceGaps::SourceGaps(data::AudioSource used) {
    // Entries are indexed by the CaptureSource value: 0 stands for the microphone, 1 for system
    // audio.
    m_sources[0].used = used != data::AudioSource::SystemAudio;
    m_sources[1].used = used != data::AudioSource::Microphone;
}

void SourceGaps::kept(capture::CaptureSource source, std::uint64_t start, std::uint64_t end) {
    Source& s = m_sources[static_cast<std::size_t>(source)];
    if (!s.used || end <= start) return;
    // Must run before heard and kept_end change, since close reads both. A start 319 samples past
    // kept_end closes nothing, 320 does.
    if (start >= s.kept_end + kShortestGapSamples) close(source, s, start);
    // Audio that continues the source's own: whatever was said of it meanwhile cost nothing.
    s.cause.reset();
    s.heard = true;
    if (end > s.kept_end) s.kept_end = end;
}

void SourceGaps::observe(capture::CaptureSource source, std::optional<std::string> lost_cause, std::uint64_t written) {
    Source& s = m_sources[static_cast<std::size_t>(source)];
    // The first cause is kept, except that a later sound_server replaces it.
    if (!s.used || !lost_cause || written < s.kept_end + kShortestGapSamples) return;
    // Once the sound server was gone, that is the reason for the whole stretch.
    if (!s.cause || *lost_cause == "sound_server") s.cause = std::move(lost_cause);
}

void SourceGaps::finish(std::uint64_t end) {
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
        Source& s = m_sources[i];
        if (s.used && end >= s.kept_end + kShortestGapSamples) close(static_cast<capture::CaptureSource>(i), s, end);
        // Moving the end forward keeps a second finish at the same position from reporting the gap
        // again.
        if (end > s.kept_end) s.kept_end = end;
    }
}

// With 16 samples per ms, a gap from sample 1000 to 1330 becomes 62 to 84 ms.
void SourceGaps::close(capture::CaptureSource source, Source& s, std::uint64_t end) {
    // Rounded outward: the stretch named holds all of what is missing.
    data::RecordingGap gap{s.kept_end / kSamplesPerMs, (end + kSamplesPerMs - 1) / kSamplesPerMs,
                           s.cause.value_or(s.heard ? "interrupted" : "starting"), source_name(source)};
    log::warn("No " + gap.source + " audio was recorded for " + std::to_string(gap.end_ms - gap.start_ms) +
              " ms from " + std::to_string(gap.start_ms) + " ms (" + gap.cause + ")");
    m_closed.push_back(std::move(gap));
    s.cause.reset();
}

std::vector<data::RecordingGap> SourceGaps::take() { return std::exchange(m_closed, {}); }

}  // namespace quorla::recording

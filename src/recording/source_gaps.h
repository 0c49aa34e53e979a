#pragma once
// Where each source of a recording delivered no audio: the stretches of the file in which its
// channel holds nothing it heard. Told what the mixer keeps of every buffer (a late buffer's
// part below the written position is not kept), it closes a source's stretch where that
// source's audio is back, and at the end of the recording closes what is still open.
//
// Not thread-safe: owned by the recording thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_channel.h"
#include "data/records.h"

namespace quorla::recording {

// A stretch shorter than this (20 ms) is not named: the stamping blends seams of that size.
inline constexpr std::uint64_t kShortestGapSamples = 320;

class SourceGaps {
public:
    explicit SourceGaps(data::AudioSource used);

    // The samples of `source` at [start, end) are in the file.
    void kept(capture::CaptureSource source, std::uint64_t start, std::uint64_t end);

    // What the capture says of `source` while the file is written up to `written`: why it is
    // lost, or none while it is there. A reason counts for the stretch the source is behind in.
    void observe(capture::CaptureSource source, std::optional<std::string> lost_cause, std::uint64_t written);

    // The recording ends at `end`: every used source's stretch since its last audio is closed.
    void finish(std::uint64_t end);

    // The stretches closed since the last call, in the order they closed.
    std::vector<data::RecordingGap> take();

private:
    struct Source {
        bool used = false;
        bool heard = false;
        std::uint64_t kept_end = 0;  // where its audio in the file ends so far
        std::optional<std::string> cause;
    };

    void close(capture::CaptureSource source, Source& s, std::uint64_t end);

    std::array<Source, 2> m_sources{};
    std::vector<data::RecordingGap> m_closed;
};

}  // namespace quorla::recording

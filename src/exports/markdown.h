#pragma once
// A meeting as a self-contained Markdown document: title, dates, the user's notes and the
// transcript, in which each passage carries an anchor "segment-<id>" so that a summary's
// citation links ("#segment-<id>") resolve inside the document. Values are written as stored,
// without escaping; segments are taken in the order given.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data/records.h"

namespace quorla::exports {

// The name the user gave the speaker, else "Meeting audio", "Microphone", the id with
// "speaker-" read as "Speaker ", or "Speaker unclear".
std::string speaker_label(const data::TranscriptSegment& segment);

// A stored meeting time as a document shows it: RFC 3339 to the second, the fraction of a second
// left out ("2026-01-31T09:05:07.123456789+00:00" reads "2026-01-31T09:05:07+00:00"). Text that
// is not RFC 3339 is written as stored.
std::string document_time(std::string_view stored);

// "mm:ss" below one hour, "hh:mm:ss" from one hour on (hours as many digits as they need).
std::string timestamp_label(std::uint64_t start_ms);

// Appends "## Transcript" and one anchored paragraph per segment to `out`; a live segment is
// marked " (draft)".
void append_transcript_markdown(std::string& out, std::span<const data::TranscriptSegment> segments);
std::string transcript_markdown(std::span<const data::TranscriptSegment> segments);

std::string export_markdown(const data::Session& meeting, std::span<const data::TranscriptSegment> segments);

}  // namespace quorla::exports

/*
 * Writes meetings and transcripts as Markdown by appending to one string. export_markdown() puts
 * the heading, dates and notes first and leaves the rest to append_transcript_markdown(), which
 * append_missing_citation_sources() also uses to add older passages to an export. Segment ids go
 * into the anchors unchanged, since citation links must match them exactly.
 */
#include "exports/markdown.h"

#include <fmt/core.h>

#include "core/time.h"

namespace quorla::exports {

namespace {

// Goes on after the inserted text, so a replacement that contains `from` is not replaced again.
// `from` must not be empty, or the search would match at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

}  // namespace

std::string speaker_label(const data::TranscriptSegment& segment) {
    if (segment.speaker_name) return *segment.speaker_name;
    if (!segment.speaker_id) return "Speaker unclear";
    if (*segment.speaker_id == "meeting-audio") return "Meeting audio";
    if (*segment.speaker_id == "microphone") return "Microphone";
    std::string label = *segment.speaker_id;
    replace_all(label, "speaker-", "Speaker ");
    return label;
}

std::string document_time(std::string_view stored) {
    constexpr std::size_t kSeconds = 19;  // "YYYY-MM-DDTHH:MM:SS"
    // Index 19 is where a fraction's dot would stand; without one the text is already to the
    // second.
    if (!parse_rfc3339(stored) || stored.size() <= kSeconds || stored[kSeconds] != '.') return std::string(stored);
    std::size_t end = kSeconds + 1;
    while (end < stored.size() && stored[end] >= '0' && stored[end] <= '9') ++end;
    return std::string(stored.substr(0, kSeconds)) + std::string(stored.substr(end));
}

std::string timestamp_label(std::uint64_t start_ms) {
    const std::uint64_t total_seconds = start_ms / 1000;
    const std::uint64_t minutes = (total_seconds % 3600) / 60;
    const std::uint64_t seconds = total_seconds % 60;
    // 3599999 ms reads 59:59 and 3600000 ms reads 01:00:00. The hours are not wrapped at a day:
    // 100 hours read 100:00:00.
    if (start_ms > 3'599'999) return fmt::format("{:02}:{:02}:{:02}", start_ms / 3'600'000, minutes, seconds);
    return fmt::format("{:02}:{:02}", minutes, seconds);
}

// The heading is written even when there are no segments.
void append_transcript_markdown(std::string& out, std::span<const data::TranscriptSegment> segments) {
    out += "## Transcript\n\n";
    for (const auto& segment : segments) {
        out += "<a id=\"segment-";
        out += segment.id;
        out += "\"></a>\n\n**[";
        out += timestamp_label(segment.start_ms);
        out += "] ";
        out += speaker_label(segment);
        if (!segment.is_final) out += " (draft)";
        out += "** ";
        out += segment.text;
        out += "\n\n";
    }
}

std::string transcript_markdown(std::span<const data::TranscriptSegment> segments) {
    std::string out;
    append_transcript_markdown(out, segments);
    return out;
}

std::string export_markdown(const data::Session& meeting, std::span<const data::TranscriptSegment> segments) {
    std::string out;
    out += "# " + meeting.title + "\n\n**Date:** " + document_time(meeting.started_at) + "\n\n";
    if (meeting.ended_at) out += "**Ended:** " + document_time(*meeting.ended_at) + "\n\n";
    if (!meeting.notes.empty()) out += "## Your notes\n\n" + meeting.notes + "\n\n";
    append_transcript_markdown(out, segments);
    return out;
}

}  // namespace quorla::exports

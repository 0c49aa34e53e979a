/*
 * Lays a meeting out as plain text in one pass, keeping the segments in the order given; no
 * cleaning happens here, so titles, notes and passages go in as stored.
 */
#include "exports/txt.h"

#include "exports/markdown.h"

namespace quorla::exports {

std::string export_txt(const data::Session& meeting, std::span<const data::TranscriptSegment> segments) {
    std::string out;
    out += meeting.title + "\nDate: " + document_time(meeting.started_at) + "\n";
    // A meeting without an end time gets no such line.
    if (meeting.ended_at) out += "Ended: " + document_time(*meeting.ended_at) + "\n";
    if (!meeting.notes.empty()) out += "\nYOUR NOTES\n" + meeting.notes + "\n";
    out += "\nTRANSCRIPT\n";
    for (const auto& segment : segments) {
        out += "[";
        out += timestamp_label(segment.start_ms);
        out += "] ";
        out += speaker_label(segment);
        out += ": ";
        out += segment.text;
        out += "\n";
    }
    return out;
}

}  // namespace quorla::exports

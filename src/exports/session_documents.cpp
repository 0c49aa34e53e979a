/*
 * Builds the Markdown or plain-text document of one stored meeting. Both builders start from the
 * same read of the meeting and its segments, lay those out, then append the summary if the store
 * has one. The cleaning by export_text comes last, over the whole string, so it covers stored
 * titles, notes and summaries too. The first store error ends the build, and no partial document
 * is returned.
 */
#include "exports/session_documents.h"

#include "data/repository.h"
#include "exports/citation_sources.h"
#include "exports/export_text.h"
#include "exports/markdown.h"
#include "exports/txt.h"

namespace quorla::exports {

namespace {

struct MeetingText {
    data::Session meeting;
    std::vector<data::TranscriptSegment> segments;
};

Result<MeetingText> read_meeting(data::Repository& store, std::string_view id) {
    auto meeting = store.get_session(id);
    if (!meeting) return fail("Failed to get session: " + meeting.error());
    // The read itself worked but gave an empty optional: the id matches no session, which is
    // reported apart from a store error.
    if (!*meeting) return fail("Session not found");
    auto segments = store.get_segments(id);
    if (!segments) return fail("Failed to get segments: " + segments.error());
    return MeetingText{std::move(**meeting), std::move(*segments)};
}

}  // namespace

Result<std::string> session_markdown(data::Repository& store, std::string_view session_id) {
    TRY_ASSIGN(const auto read, read_meeting(store, session_id));
    std::string text = export_markdown(read.meeting, read.segments);
    TRY_ASSIGN(const auto summary, store.get_summary(session_id));
    if (summary) {
        text += "\n## AI summary\n\n";
        text += summary->content;
        text += "\n";
        // Appends straight to the document, so it has to follow the summary.
        TRY(append_missing_citation_sources(store, session_id, summary->content, read.segments, text));
    }
    return export_text(text);
}

Result<std::string> session_txt(data::Repository& store, std::string_view session_id) {
    TRY_ASSIGN(const auto read, read_meeting(store, session_id));
    std::string text = export_txt(read.meeting, read.segments);
    TRY_ASSIGN(const auto summary, store.get_summary(session_id));
    // Citation links stay as written: plain text has no anchors to point at.
    if (summary) {
        text += "\nAI SUMMARY\n";
        text += summary->content;
        text += "\n";
    }
    return export_text(text);
}

}  // namespace quorla::exports

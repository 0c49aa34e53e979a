#include <gtest/gtest.h>

#include "exports/markdown.h"
#include "exports/txt.h"

namespace quorla::exports {
namespace {

data::TranscriptSegment segment(std::string id, std::uint64_t start_ms, std::optional<std::string> speaker_id,
                                std::optional<std::string> speaker_name, bool is_final = true) {
    data::TranscriptSegment s;
    s.id = std::move(id);
    s.session_id = "m";
    s.start_ms = start_ms;
    s.end_ms = start_ms + 1000;
    s.text = "Text of " + s.id;
    s.is_final = is_final;
    s.speaker_id = std::move(speaker_id);
    s.speaker_name = std::move(speaker_name);
    return s;
}

// One passage per stamp boundary and per speaker rule, a live caption among them.
const std::vector<data::TranscriptSegment> kSegments = {
    segment("s1", 999, "speaker-1", "Ana"),
    segment("s2", 3'599'999, "meeting-audio", std::nullopt, false),
    segment("s3", 3'600'000, "microphone", std::nullopt),
    segment("s4", 360'000'000, "speaker-2", std::nullopt),
    segment("s5", 62'000, std::nullopt, std::nullopt),
    segment("s6", 7'000, "speaker-3", ""),
    segment("s7", 3'723'000, "speaker-speaker-4", std::nullopt),
    segment("s8", 0, "guest", std::nullopt),
};

data::Session meeting() {
    data::Session m;
    m.id = "m";
    m.title = "Plan # *bold* [x]";
    m.started_at = "2026-03-02T09:30:00+00:00";
    m.ended_at = "2026-03-02T10:15:00+00:00";
    m.notes = "- [ ] keep *this*";
    return m;
}

TEST(Markdown, GoldenDocumentWithEveryStampAndSpeakerRule) {
    EXPECT_EQ(export_markdown(meeting(), kSegments),
              "# Plan # *bold* [x]\n\n"
              "**Date:** 2026-03-02T09:30:00+00:00\n\n"
              "**Ended:** 2026-03-02T10:15:00+00:00\n\n"
              "## Your notes\n\n- [ ] keep *this*\n\n"
              "## Transcript\n\n"
              "<a id=\"segment-s1\"></a>\n\n**[00:00] Ana** Text of s1\n\n"
              "<a id=\"segment-s2\"></a>\n\n**[59:59] Meeting audio (draft)** Text of s2\n\n"
              "<a id=\"segment-s3\"></a>\n\n**[01:00:00] Microphone** Text of s3\n\n"
              "<a id=\"segment-s4\"></a>\n\n**[100:00:00] Speaker 2** Text of s4\n\n"
              "<a id=\"segment-s5\"></a>\n\n**[01:02] Speaker unclear** Text of s5\n\n"
              "<a id=\"segment-s6\"></a>\n\n**[00:07] ** Text of s6\n\n"
              "<a id=\"segment-s7\"></a>\n\n**[01:02:03] Speaker Speaker 4** Text of s7\n\n"
              "<a id=\"segment-s8\"></a>\n\n**[00:00] guest** Text of s8\n\n");
}

TEST(Txt, GoldenDocumentWithoutAnchorsOrDraftMarks) {
    EXPECT_EQ(export_txt(meeting(), kSegments),
              "Plan # *bold* [x]\n"
              "Date: 2026-03-02T09:30:00+00:00\n"
              "Ended: 2026-03-02T10:15:00+00:00\n"
              "\nYOUR NOTES\n- [ ] keep *this*\n"
              "\nTRANSCRIPT\n"
              "[00:00] Ana: Text of s1\n"
              "[59:59] Meeting audio: Text of s2\n"
              "[01:00:00] Microphone: Text of s3\n"
              "[100:00:00] Speaker 2: Text of s4\n"
              "[01:02] Speaker unclear: Text of s5\n"
              "[00:07] : Text of s6\n"
              "[01:02:03] Speaker Speaker 4: Text of s7\n"
              "[00:00] guest: Text of s8\n");
}

TEST(MarkdownAndTxt, OptionalPartsFollowTheMeeting) {
    data::Session bare = meeting();
    bare.ended_at.reset();
    bare.notes = "";
    EXPECT_EQ(export_markdown(bare, {}), "# Plan # *bold* [x]\n\n**Date:** 2026-03-02T09:30:00+00:00\n\n## Transcript\n\n");
    EXPECT_EQ(export_txt(bare, {}), "Plan # *bold* [x]\nDate: 2026-03-02T09:30:00+00:00\n\nTRANSCRIPT\n");
    // Notes of spaces are notes.
    bare.notes = "  ";
    EXPECT_NE(export_markdown(bare, {}).find("## Your notes\n\n  \n\n"), std::string::npos);
    EXPECT_NE(export_txt(bare, {}).find("\nYOUR NOTES\n  \n"), std::string::npos);
}

TEST(MarkdownAndTxt, DatesReadToTheSecond) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        {"2026-03-02T09:30:00.123456789+00:00", "2026-03-02T09:30:00+00:00"},
        {"2026-03-02T09:30:00.5Z", "2026-03-02T09:30:00Z"},
        {"2026-03-02T09:30:00-05:00", "2026-03-02T09:30:00-05:00"},
        // Not a time this program wrote: shown as it is.
        {"yesterday.123", "yesterday.123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        data::Session m = meeting();
        m.started_at = c.stored;
        m.ended_at = c.stored;
        const std::string shown(c.shown);
        EXPECT_NE(export_markdown(m, {}).find("**Date:** " + shown + "\n\n**Ended:** " + shown + "\n\n"), std::string::npos);
        EXPECT_NE(export_txt(m, {}).find("\nDate: " + shown + "\nEnded: " + shown + "\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorla::exports

/*
 * Compares the Markdown and plain text exports with the exact text they should give. Most tests
 * pass a session and passages built in memory straight to export_markdown and export_txt; the last
 * one stores them in a real database and exports by session id, which adds the summary and the
 * removal of control characters. The two golden tests share one list of passages, so the formats
 * can be compared line by line. The list is out of time order, and the expected documents keep it
 * as given.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "core/utf8.h"
#include "data/repository.h"
#include "exports/markdown.h"
#include "exports/session_documents.h"
#include "exports/txt.h"
#include "support/temp_dir.h"

namespace quorla::exports {
namespace {

using namespace std::string_literals;

// The text repeats the id, so a passage printed under the wrong stamp or speaker shows in the
// comparison. Each passage lasts one second and is final unless the caller says otherwise.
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
    // Title and notes hold Markdown characters on purpose: the expected documents show both
    // unescaped.
    m.title = "Plan # *bold* [x]";
    m.started_at = "2026-03-02T09:30:00+00:00";
    m.ended_at = "2026-03-02T10:15:00+00:00";
    m.notes = "- [ ] keep *this*";
    return m;
}

// Stamps drop the part of a second and show hours only from one hour on: 999 ms is 00:00,
// 3,599,999 is 59:59, 3,600,000 is 01:00:00, and 360,000,000 is 100:00:00, with hours free to grow
// past two digits. A stored name wins over the id even when empty, as in s6. Otherwise the two
// audio sources have fixed labels, "speaker-" is replaced once (so "speaker-speaker-4" gives
// "Speaker Speaker 4"), another id is shown as it is, and no id reads "Speaker unclear".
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

// Same input and same stamp and speaker rules as the Markdown test. The live caption s2 reads like
// a final passage here, as this format has no draft mark.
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

// A missing end time drops its line and empty notes drop their heading, while the transcript
// heading stays even with no passages.
TEST(MarkdownAndTxt, OptionalPartsFollowTheMeeting) {
    data::Session bare = meeting();
    bare.ended_at.reset();
    bare.notes = "";
    EXPECT_EQ(export_markdown(bare, {}),
              "# Plan # *bold* [x]\n\n**Date:** 2026-03-02T09:30:00+00:00\n\n## Transcript\n\n");
    EXPECT_EQ(export_txt(bare, {}), "Plan # *bold* [x]\nDate: 2026-03-02T09:30:00+00:00\n\nTRANSCRIPT\n");
    // Notes of spaces are notes.
    bare.notes = "  ";
    EXPECT_NE(export_markdown(bare, {}).find("## Your notes\n\n  \n\n"), std::string::npos);
    EXPECT_NE(export_txt(bare, {}).find("\nYOUR NOTES\n  \n"), std::string::npos);
}

// The fraction is cut, not rounded, and the zone suffix stays as stored: ".5Z" becomes "Z". The
// last case has a dot and digits too, so cutting at a dot without checking for a time first would
// fail it.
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
        // Start and end take the same value, so one search covers both lines and shows that they
        // follow the same rule.
        m.ended_at = c.stored;
        const std::string shown(c.shown);
        EXPECT_NE(export_markdown(m, {}).find("**Date:** " + shown + "\n\n**Ended:** " + shown + "\n\n"),
                  std::string::npos);
        EXPECT_NE(export_txt(m, {}).find("\nDate: " + shown + "\nEnded: " + shown + "\n"), std::string::npos);
    }
}

// Raw controls from a title, notes, a passage or a summary would run in a terminal that shows
// the saved file (a title changed, the screen cleared, a bell): both exports drop them and keep
// tab and line breaks.
TEST(MarkdownAndTxt, StoredTextReachesTheSavedDocumentsWithoutRawControls) {
    testing::TempDir dir;
    auto store = data::Repository::open(dir / "store.db");
    ASSERT_TRUE(store) << store.error();
    data::Session m = meeting();
    // Only the control bytes go, not the sequences they open: the escape and bell characters
    // vanish, while "]0;owned" and "[2J" stay as harmless printable text.
    m.title = "Plan\x1b]0;owned\x07 \x1b[2Jnow";
    // Carriage return, line feed and tab have to survive. The delete character and the two
    // controls above it, U+009B and U+0085, have to go.
    m.notes = "line one\r\n\tindented\x7f\u009b\u0085";
    ASSERT_TRUE((*store)->insert_session(m, false));
    data::TranscriptSegment passage = segment("s1", 0, "speaker-1", std::nullopt);
    passage.session_id = m.id;
    // The s suffix keeps the zero byte, where a plain C string would end. The 13 characters are 4
    // + 3 backspaces + 5 + the zero byte, so the cut keeps them all, and "said this" is what
    // should remain.
    passage.text = "said\b\b\b this\0"s.substr(0, 13) + "\x0c";
    ASSERT_TRUE((*store)->insert_segments({passage}));
    data::AISummary summary{.id = "s",
                            .session_id = m.id,
                            .content = "Summary\x07 text\x1b",
                            .model_used = "m",
                            .created_at = "2026-03-02T11:00:00+00:00"};
    ASSERT_TRUE((*store)->save_summary_with_items_version(summary, {}, data::SummaryExpectation::unchecked()));

    // Lists the offending characters by number, so a failure names them. It decodes code points
    // instead of testing bytes, because bytes from 0x80 to 0x9F also occur inside ordinary UTF-8
    // characters. The loop has no step of its own: next_code_point moves i forward.
    const auto raw_controls = [](std::string_view text) {
        std::string found;
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = utf8::next_code_point(text, i);
            if (utf8::is_control(c) && c != '\t' && c != '\n' && c != '\r') found += std::to_string(c) + " ";
        }
        return found;
    };
    auto markdown = session_markdown(**store, m.id);
    ASSERT_TRUE(markdown) << markdown.error();
    EXPECT_EQ(raw_controls(*markdown), "");
    // The exact start is checked as well, since an export that dropped whole words along with the
    // controls would also pass the check above.
    EXPECT_TRUE(markdown->starts_with("# Plan]0;owned [2Jnow\n\n")) << *markdown;
    EXPECT_NE(markdown->find("## Your notes\n\nline one\r\n\tindented\n\n"), std::string::npos) << *markdown;
    EXPECT_NE(markdown->find("**[00:00] Speaker 1** said this\n\n"), std::string::npos) << *markdown;
    EXPECT_NE(markdown->find("\n## AI summary\n\nSummary text\n"), std::string::npos) << *markdown;

    // The plain text goes through the same checks on its own, so a clean-up done for one format
    // alone would be noticed.
    auto txt = session_txt(**store, m.id);
    ASSERT_TRUE(txt) << txt.error();
    EXPECT_EQ(raw_controls(*txt), "");
    EXPECT_TRUE(txt->starts_with("Plan]0;owned [2Jnow\nDate: ")) << *txt;
    EXPECT_NE(txt->find("\nYOUR NOTES\nline one\r\n\tindented\n"), std::string::npos) << *txt;
    EXPECT_NE(txt->find("[00:00] Speaker 1: said this\n"), std::string::npos) << *txt;
    EXPECT_NE(txt->find("\nAI SUMMARY\nSummary text\n"), std::string::npos) << *txt;
}

}  // namespace
}  // namespace quorla::exports

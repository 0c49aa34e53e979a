// Export commands through the real dispatcher over a real store: the summary sections each form
// adds, passages a summary cites from an earlier transcript, and the Obsidian answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/store_commands_fixture.h"
#include "core/json.h"
#include "platform/shell.h"

namespace quorla::app {
namespace {

using testing::StoreCommands;

// Adds to the store fixture a session m1 whose transcript has been replaced once, plus a helper
// that saves a summary. A test picks what an export must look up by choosing the segment ids its
// summary cites.
class ExportCommands : public StoreCommands {
protected:
    // Segments last one second and name no speaker, which the exports print as "Speaker unclear".
    // The start time gives the stamp: 5000 ms reads [00:05].
    static data::TranscriptSegment segment(std::string id, std::uint64_t start_ms, std::string text) {
        data::TranscriptSegment s;
        s.id = std::move(id);
        s.session_id = "m1";
        s.start_ms = start_ms;
        s.end_ms = start_ms + 1000;
        s.text = std::move(text);
        s.is_final = true;
        return s;
    }

    // Transcript "old" (segments o1, o2), then replaced by "new" (n1): o1 and o2 now live in a
    // version only.
    void SetUp() override {
        ASSERT_TRUE(
            store().replace_transcript("m1", {segment("o1", 1000, "Old budget line"), segment("o2", 2000, "Old")}));
        ASSERT_TRUE(store().replace_transcript("m1", {segment("n1", 5000, "New line")}));
    }

    // Saves under the same summary id with an unchecked expectation, so a test can call this
    // repeatedly and have the latest content exported, without tracking what was stored before.
    void set_summary(std::string content) {
        data::AISummary summary{.id = "s",
                                .session_id = "m1",
                                .content = std::move(content),
                                .model_used = "m",
                                .created_at = "2026-03-02T11:00:00+00:00"};
        ASSERT_TRUE(store().save_summary_with_items_version(summary, {}, data::SummaryExpectation::unchecked()));
    }
};

TEST_F(ExportCommands, MarkdownAppendsTheSummaryAndThePassagesItCitesFromEarlierVersions) {
    // The complete Markdown of a session without a summary. The later checks append to it, which
    // also proves that adding a summary leaves the first part unchanged.
    const std::string head =
        "# Meeting m1\n\n**Date:** 2026-03-02T10:00:00+00:00\n\n**Ended:** 2026-03-02T10:00:00+00:00\n\n"
        "## Transcript\n\n<a id=\"segment-n1\"></a>\n\n**[00:05] Speaker unclear** New line\n\n";
    EXPECT_EQ(ok("export_session_markdown", {{"sessionId", "m1"}}), head);
    EXPECT_EQ(ok("export_session_txt", {{"sessionId", "m1"}}),
              "Meeting m1\nDate: 2026-03-02T10:00:00+00:00\nEnded: 2026-03-02T10:00:00+00:00\n\nTRANSCRIPT\n"
              "[00:05] Speaker unclear: New line\n");

    // Each citation tests one rule. o1 is cited twice but its passage is added once; n1 is in the
    // current transcript and needs no extra passage; zz exists nowhere and is passed over; the
    // last link lacks its closing bracket, so o2 is not taken as cited.
    const std::string summary =
        "Budget [00:01](#segment-o1), new [00:05](#segment-n1), again (#segment-o1) "
        "and gone (#segment-zz) cut (#segment-o2";
    set_summary(summary);
    EXPECT_EQ(ok("export_session_markdown", {{"sessionId", "m1"}}),
              head + "\n## AI summary\n\n" + summary + "\n" +
                  "\n## Sources from previous transcript versions\n\n## Transcript\n\n"
                  "<a id=\"segment-o1\"></a>\n\n**[00:01] Speaker unclear** Old budget line\n\n");
    // The text export must end right after the summary: it carries the citations as written but
    // adds no section of earlier passages.
    const std::string txt = ok("export_session_txt", {{"sessionId", "m1"}});
    EXPECT_TRUE(txt.ends_with("\nAI SUMMARY\n" + summary + "\n")) << txt;

    // With nothing cited from an earlier version, the heading for earlier sources is left out as
    // well, rather than printed over an empty section.
    set_summary("Only current [00:05](#segment-n1)");
    EXPECT_EQ(ok("export_session_markdown", {{"sessionId", "m1"}}),
              head + "\n## AI summary\n\nOnly current [00:05](#segment-n1)\n");

    for (const char* command : {"export_session_markdown", "export_session_txt"}) {
        EXPECT_EQ(refused(command, {{"sessionId", "nope"}}), "Session not found");
    }
    // A store failure while looking up a cited passage ends the Markdown export; the text
    // export never looks.
    set_summary(summary);
    raw_sql("ALTER TABLE transcript_versions RENAME TO transcript_versions_gone");
    // The store's own error text reaches the caller unchanged.
    EXPECT_EQ(refused("export_session_markdown", {{"sessionId", "m1"}}), "no such table: transcript_versions");
    EXPECT_TRUE(ok("export_session_txt", {{"sessionId", "m1"}}).is_string());
}

TEST_F(ExportCommands, ObsidianAnswersThePathAndLinksOrTheExportsSentence) {
    EXPECT_EQ(refused("export_session_obsidian", {{"sessionId", "m1"}}),
              "Obsidian vault path is not configured in Settings.");
    const auto vault = m_dir / "vault";
    std::filesystem::create_directories(vault);
    // The settings are read, changed in one field and written back whole, so the other settings
    // keep their values.
    auto settings = store().get_settings();
    ASSERT_TRUE(settings);
    settings->obsidian_vault_path = vault.string();
    ASSERT_TRUE(store().update_settings(*settings));
    // The citation makes the note carry an earlier passage, and the "### Budget" heading is what
    // comes back as the project link [[Projects/Budget]], next to the one made from the session's
    // title.
    set_summary("Cites [00:01](#segment-o1)\n### Budget\n");

    Json answer = ok("export_session_obsidian", {{"sessionId", "m1"}});
    // Three keys and no more: the path and the two lists of links.
    ASSERT_EQ(answer.size(), 3u);
    const std::string path = answer["path"];
    EXPECT_EQ(std::filesystem::path(path).parent_path(), vault / "Meetings");
    EXPECT_EQ(answer["peopleLinks"], Json::array());
    EXPECT_EQ(answer["projectLinks"], Json::array({"[[Projects/Budget]]", "[[Projects/Meeting m1]]"}));
    // The file is read as soon as the command has answered, so the note must be completely written
    // by then.
    std::ifstream in(path);
    const std::string note{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(
        note.ends_with("\n## Sources from previous transcript versions\n\n## Transcript\n\n"
                       "<a id=\"segment-o1\"></a>\n\n**[00:01] Speaker unclear** Old budget line\n\n"))
        << note;
}

// One bad byte, one reading: the page (through the answer it receives), the Markdown and text
// exports and the Obsidian note's name, title line and body show the same characters, each
// maximal part of an ill-formed sequence read as one U+FFFD.
TEST_F(ExportCommands, InvalidUtf8ReadsTheSameOnThePageInTheExportsAndInTheNote) {
    const auto vault = m_dir / "vault";
    std::filesystem::create_directories(vault);
    auto settings = store().get_settings();
    ASSERT_TRUE(settings);
    settings->obsidian_vault_path = vault.string();
    ASSERT_TRUE(store().update_settings(*settings));
    struct Case {
        std::string bytes;
        std::string shown;
    };
    // The number of marks depends on how far a sequence could still have become a character. `e2
    // 82` is a valid beginning and reads as one mark, while in `e0 80 af` the second byte already
    // rules out the first, so all three bytes get their own. Valid characters right after a broken
    // part survive, as the euro sign and the "(" do.
    const Case cases[] = {
        {"cut \xe2\x82", "cut \ufffd"},
        {"cut \xe2\x82 on", "cut \ufffd on"},
        {"four \xf0\x9f\x98x", "four \ufffdx"},
        {"cut \xf0\x90\x80\xe2\x82\xac euro", "cut \ufffd\u20ac euro"},
        {"lone \xff\xfe", "lone \ufffd\ufffd"},
        {"trail \x80\x80", "trail \ufffd\ufffd"},
        {"overlong \xc0\xaf", "overlong \ufffd\ufffd"},
        {"overlong \xe0\x80\xaf", "overlong \ufffd\ufffd\ufffd"},
        {"surrogate \xed\xa0\x80", "surrogate \ufffd\ufffd\ufffd"},
        {"past \xf4\x90\x80\x80", "past \ufffd\ufffd\ufffd\ufffd"},
        {"five \xf8\x88\x80\x80\x80", "five \ufffd\ufffd\ufffd\ufffd\ufffd"},
        {"bad \xe2\x28\xa1", "bad \ufffd(\ufffd"},
    };
    // What the page reads: the answer as the shell writes it for the page, read back.
    const auto on_page = [this](const std::string& command) {
        auto answer = call(command, {{"sessionId", "m1"}});
        auto read = parse_json(to_compact_json(platform::answer_json(std::move(answer))));
        EXPECT_TRUE(read && read->contains("value")) << command;
        return read && read->contains("value") ? (*read)["value"] : Json();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_TRUE(store().rename_session("m1", c.bytes));
        // The session is read again in every round because saving notes takes the revision they
        // are based on.
        auto meeting = store().get_session("m1");
        ASSERT_TRUE(meeting && *meeting);
        ASSERT_TRUE(store().save_notes("m1", c.bytes, (*meeting)->notes_revision));

        const Json page = on_page("get_session");
        EXPECT_EQ(page["title"], c.shown);
        EXPECT_EQ(page["notes"], c.shown);
        const std::string markdown = on_page("export_session_markdown");
        EXPECT_TRUE(markdown.starts_with("# " + c.shown + "\n\n")) << markdown;
        EXPECT_NE(markdown.find("## Your notes\n\n" + c.shown + "\n\n"), std::string::npos) << markdown;
        const std::string txt = on_page("export_session_txt");
        EXPECT_TRUE(txt.starts_with(c.shown + "\nDate: ")) << txt;

        const Json outcome = on_page("export_session_obsidian");
        const std::string path = outcome["path"];
        // The title stands between two " - " separators in the file name, so the replaced
        // characters must appear there as they do in the text.
        EXPECT_NE(std::filesystem::path(path).filename().string().find(" - " + c.shown + " - "), std::string::npos)
            << path;
        std::ifstream in(path);
        const std::string note{std::istreambuf_iterator<char>(in), {}};
        // The title line is matched with its quotes and both line ends, so extra or differently
        // escaped characters would fail.
        EXPECT_NE(note.find("\ntitle: \"" + c.shown + "\"\n"), std::string::npos) << note;
        EXPECT_NE(note.find("# Your notes\n\n" + c.shown + "\n\n"), std::string::npos) << note;
        // The note is removed so that the next row does not export beside it.
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace quorla::app

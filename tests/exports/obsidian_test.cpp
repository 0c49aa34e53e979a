// The Obsidian note: name and folder clean-up, the YAML front matter as PyYAML reads it, the
// note's layout, and the export into a real vault from a real store. The local time zone is
// pinned to UTC+05:30 for the file names.
#include "exports/obsidian.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <stdio.h>
#include <unistd.h>

#include <fmt/core.h>

#include "core/json.h"
#include "core/time.h"
#include "core/unicode_format.h"
#include "core/utf8.h"
#include "data/repository.h"
#include "exports/obsidian_export.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace quorla::exports {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct PinnedZone {
    PinnedZone() {
        setenv("TZ", "QST-05:30", 1);
        tzset();
    }
};
const PinnedZone g_zone;

TEST(ObsidianNames, TitlesAndFoldersStayInsideTheVault) {
    struct Case {
        std::string input;
        std::string want;
    };
    const Case titles[] = {
        {"Q3: plan / review?", "Q3 plan review"},
        {"a*b\"c<d>e|f\\g", "abcdefg"},
        {"  Weekly\t\n  sync\u00a0 ", "Weekly sync"},
        {" ... ", "Untitled Session"},
        {"", "Untitled Session"},
        {"..", "Untitled Session"},
        {". . x", " . x"},
        {"#tag [link] \u00e9\u6f22", "#tag [link] \u00e9\u6f22"},
        {"Plan\0x"s, "Planx"},
        {std::string(300, 'a'), std::string(120, 'a')},
    };
    for (const auto& c : titles) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_note_title(c.input), c.want);
    }
    std::string long_title;
    for (int i = 0; i < 200; ++i) long_title += "\u00e9";
    EXPECT_EQ(normalize_note_title(long_title), long_title.substr(0, 240));
    // 120 characters of 3 bytes would pass the 255 bytes a file name may have.
    std::string euros;
    for (int i = 0; i < 150; ++i) euros += "\u20ac";
    EXPECT_EQ(normalize_note_title(euros), euros.substr(0, 255));
    EXPECT_EQ(normalize_note_title("a" + euros), "a" + euros.substr(0, 252));

    const Case folders[] = {
        {"/Clients//Acme/", "Clients/Acme"},
        {"../../tmp", "Untitled Session/Untitled Session/tmp"},
        {"a/../../b", "a/Untitled Session/Untitled Session/b"},
        {"/", ""},
        {"   ", "Meetings"},
        {" a/ /b: c ", "a/b c"},
        {"Cli\0ents/x"s, "Clients/x"},
        {"\0/.."s, "Untitled Session/Untitled Session"},
    };
    for (const auto& c : folders) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_folder_path(c.input, "Meetings"), c.want);
    }

    EXPECT_EQ(build_wiki_link(" ", "Legal team"), "[[Notes/Legal team]]");
    EXPECT_EQ(build_wiki_link("/", "x"), "[[/x]]");
    EXPECT_EQ(build_wiki_link("People", "a/b?"), "[[People/ab]]");
}

// Controls would reach a terminal listing the vault and bidirectional controls make a name read
// other than it is; white-space controls still separate words.
TEST(ObsidianNames, ControlsAndBidirectionalControlsLeaveNames) {
    struct Case {
        std::string input;
        std::string want;
    };
    const Case titles[] = {
        {"Plan\x07 review", "Plan review"},
        {"\x1b[31mRed\x1b[0m", "[31mRed[0m"},
        {"del\x7f"
         "ete",
         "delete"},
        {"C1\u0080\u009b\u009f end", "C1 end"},
        {"invoice \u202eexe.md", "invoice exe.md"},
        {"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u200e\u200f\u061cmixed", "mixed"},
        {"line\vfeed\fnext\u0085row", "line feed next row"},
        {"\x07\u202e", "Untitled Session"},
        {"\u05e9\u05dc\u05d5\u05dd \u00e9", "\u05e9\u05dc\u05d5\u05dd \u00e9"},
        // The other invisible format characters: zero-width space, joiners and no-break, soft
        // hyphen, word joiner, byte order mark, a tag character.
        {"zero\u200bwidth\u200c\u200d\u2060\ufeff soft\u00adhyphen\U000e0041", "zerowidth softhyphen"},
        {"\ufeff\u200b", "Untitled Session"},
    };
    for (const auto& c : titles) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_note_title(c.input), c.want);
    }
    data::Session meeting;
    meeting.id = "e8dfd912-0000-4000-8000-000000000000";
    meeting.title = "Q3 \x1b[31m\u202eexe.md";
    meeting.started_at = "2026-03-02T04:00:00Z";
    EXPECT_EQ(build_note_filename(meeting, SystemTime{}), "2026-03-02 0930 - Q3 [31mexe.md - e8dfd912.md");
    EXPECT_EQ(build_wiki_link("Peo\x07ple", "Dana\u202e"), "[[People/Dana]]");
    // Brackets in a link's name cannot close it early and open an embed.
    EXPECT_EQ(build_wiki_link("Pe[[o]]ple", "x]] ![[Other note"), "[[People/x !Other note]]");
    EXPECT_EQ(build_wiki_link("People", "[[]]"), "[[People/Untitled Session]]");
}

TEST(ObsidianNames, WikiSyntaxFromOutsideIsShownAsWritten) {
    struct Case {
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {"see [[Other note]]", "see \\[\\[Other note\\]\\]"},
        {"![[Secret.png]]", "!\\[\\[Secret.png\\]\\]"},
        {"[[[x]]]", "\\[\\[\\[x\\]\\]\\]"},
        {"a [link](#segment-1) and [x] ]", "a [link](#segment-1) and [x] ]"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(neutralize_wiki_syntax(c.input), c.want);
    }
}

TEST(ObsidianNames, FileNameIsTheLocalStartTheTitleAndTheShortId) {
    data::Session meeting;
    meeting.id = "0f3a9c2e-7b1d-4c8a-9e2f-123456789abc";
    meeting.title = "Q3: plan / review?";
    meeting.started_at = "2026-03-02T04:00:00Z";
    const SystemTime now = *parse_rfc3339("2030-01-01T00:00:00Z");
    EXPECT_EQ(build_note_filename(meeting, now), "2026-03-02 0930 - Q3 plan review - 0f3a9c2e.md");
    meeting.started_at = "yesterday";
    meeting.id = "x-1-y-2";
    EXPECT_EQ(build_note_filename(meeting, now), "2030-01-01 0530 - Q3 plan review - 12.md");

    // 120 characters of 3 bytes: the title keeps what fits in 255 bytes with the rest of the name.
    meeting.title.clear();
    for (int i = 0; i < 130; ++i) meeting.title += "\u6f22";
    const std::string name = build_note_filename(meeting, now);
    EXPECT_EQ(name.size(), 18u + 76 * 3 + 8);  // 255 would split a character
    EXPECT_TRUE(name.starts_with("2030-01-01 0530 - \u6f22"));
    EXPECT_TRUE(name.ends_with("\u6f22 - 12.md"));
}

TEST(ObsidianYaml, EscapesTheFiveCharactersAndWhatReadersRefuse) {
    EXPECT_EQ(escape_yaml("a\\b\"c\nd\re\tf: 'g'"), "a\\\\b\\\"c\\nd\\re\\tf: 'g'");
    EXPECT_EQ(escape_yaml("\x01\x07\x7f\u0085\u009f\u00a0\ufffe\uffff\u2028"s + '\0'),
              "\\x01\\x07\\x7F\\x85\\x9F\u00a0\\uFFFE\\uFFFF\u2028\\x00");
}

// PyYAML reads the front matter back to the exact values, whatever the title holds; the title
// as the note shows it, without raw controls.
TEST(ObsidianYaml, PyYamlReadsBackEveryFrontMatterValue) {
    const std::vector<std::pair<std::string, std::string>> titles = {
        {"Say \"hi\"", "Say \"hi\""},
        {"C:\\path\\n", "C:\\path\\n"},
        {"two\nlines", "two\nlines"},
        {"tab\there", "tab\there"},
        {"bell\x07", "bell"},
        {"del\x7f", "del"},
        {"next\u0085line", "nextline"},
        {"nul\0x"s, "nulx"},
        {"end \ufffe\uffff", "end \ufffe\uffff"},
        {"plain: 'quoted' # not a comment", "plain: 'quoted' # not a comment"},
        {" spaced ", " spaced "},
        {"\u00e9\U0001F389", "\u00e9\U0001F389"},
        {"", ""},
    };
    testing::TempDir dir;
    Json expected = Json::array();
    for (std::size_t i = 0; i < titles.size(); ++i) {
        data::Session meeting;
        meeting.id = "id-\"" + std::to_string(i) + "\\";
        meeting.title = titles[i].first;
        meeting.started_at = "2026-03-02T09:30:00+00:00";
        if (i % 2 == 0) meeting.ended_at = "2026-03-02T10:00:00.5+00:00";
        meeting.source = i % 3 == 0 ? data::SessionSource::Calendar : data::SessionSource::Manual;
        const auto note = render_obsidian_markdown(meeting, std::nullopt, {}, {"Meetings", "People", "Projects"});
        testing::write_file(dir / ("note" + std::to_string(i) + ".md"), note.text);
        Json row = {{"velmo_session_id", meeting.id}, {"title", titles[i].second}, {"started_at", meeting.started_at}};
        if (meeting.ended_at) row["ended_at"] = *meeting.ended_at;
        row["source"] = i % 3 == 0 ? "calendar" : "manual";
        expected.push_back(row);
    }
    auto out = testing::run_oracle(testing::kSystemPython, dir.path(), "read.py", R"(
import json, sys, yaml
rows = []
for i in range()" + std::to_string(titles.size()) + R"():
    with open(f"{sys.argv[1]}/note{i}.md", encoding="utf-8") as f:
        text = f.read()
    front = text.split("---\n")[1]
    rows.append(yaml.safe_load(front))
print(json.dumps(rows))
)");
    ASSERT_TRUE(out) << out.error();
    const Json read = Json::parse(*out);
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i], expected[i]);
    }
}

TEST(ObsidianNote, GoldenNoteWithSummaryTopicsTasksAndLinks) {
    data::Session meeting;
    meeting.id = "m1";
    meeting.title = "Budget review";
    meeting.started_at = "2026-03-02T09:30:00+00:00";
    meeting.notes = "my notes";
    data::AISummary summary{.id = "s",
                            .session_id = "m1",
                            .content =
                                "\n### Meeting Overview\nText\r\n  ### Budget  \r\n### ACTION ITEMS\n###Not a heading\n"
                                "### Key discussion points\n### Hiring\n",
                            .model_used = "m",
                            .created_at = "x"};
    auto item = [](std::string title, std::optional<std::string> owner, std::optional<std::string> due,
                   data::ActionPriority priority, data::ActionItemStatus status,
                   std::optional<std::string> description) {
        data::ActionItem i;
        i.title = std::move(title);
        i.assigned_to = std::move(owner);
        i.due_date = std::move(due);
        i.priority = priority;
        i.status = status;
        i.description = std::move(description);
        return i;
    };
    const std::vector<data::ActionItem> items = {
        item(" Send the revised deck ", "Legal team", " 2026-03-06 ", data::ActionPriority::High,
             data::ActionItemStatus::Pending, "  Include Q3  "),
        item("Book room", " Legal team ", std::nullopt, data::ActionPriority::Low, data::ActionItemStatus::Done, " "),
        item("Call back", "legal team", "", data::ActionPriority::Medium, data::ActionItemStatus::InProgress,
             std::nullopt),
        item("Think", "  ", std::nullopt, data::ActionPriority::Medium, data::ActionItemStatus::Pending, std::nullopt),
    };
    const auto note = render_obsidian_markdown(meeting, summary, items, {"Meetings", "/People/", ""});
    EXPECT_EQ(note.people_links, (std::vector<std::string>{"[[People/Legal team]]", "[[People/legal team]]"}));
    EXPECT_EQ(note.project_links,
              (std::vector<std::string>{"[[Notes/Budget]]", "[[Notes/Budget review]]", "[[Notes/Hiring]]"}));
    EXPECT_EQ(note.text,
              "---\n"
              "velmo_session_id: \"m1\"\n"
              "title: \"Budget review\"\n"
              "started_at: \"2026-03-02T09:30:00+00:00\"\n"
              "source: \"manual\"\n"
              "---\n\n"
              "# Your notes\n\nmy notes\n\n"
              "# Summary\n\n### Meeting Overview\nText\r\n  ### Budget  \r\n### ACTION ITEMS\n###Not a heading\n"
              "### Key discussion points\n### Hiring\n\n"
              "# Action Items\n\n"
              "- [ ] Send the revised deck (assignee: [[People/Legal team]], due: 2026-03-06, priority: high, "
              "status: pending)\n"
              "  - Include Q3\n"
              "- [x] Book room (assignee: [[People/Legal team]], priority: low, status: done)\n"
              "- [ ] Call back (assignee: [[People/legal team]], priority: medium, status: in_progress)\n"
              "- [ ] Think (priority: medium, status: pending)\n"
              "\n"
              "# Linked Entities\n\n"
              "## People\n- [[People/Legal team]]\n- [[People/legal team]]\n\n"
              "## Projects\n- [[Notes/Budget]]\n- [[Notes/Budget review]]\n- [[Notes/Hiring]]\n\n");

    data::AISummary blank = summary;
    blank.content = " \n\t";
    meeting.notes = "";
    const auto bare = render_obsidian_markdown(meeting, blank, {}, {"", "", ""});
    EXPECT_EQ(bare.text.substr(bare.text.find("---\n\n") + 5),
              "# Summary\n\n_No AI summary available._\n\n# Action Items\n\n_No action items extracted._\n\n"
              "# Linked Entities\n\n## Projects\n- [[Notes/Budget review]]\n\n");
}

// The export against a real store and a real vault folder.
class ObsidianExport : public ::testing::Test {
protected:
    ObsidianExport() {
        fs::create_directories(vault);
        auto opened = data::Repository::open(dir / "velmo_quint.db");
        if (!opened) throw std::runtime_error(opened.error());
        store = std::move(*opened);
        data::Session meeting;
        meeting.id = "0f3a9c2e-7b1d-4c8a-9e2f-123456789abc";
        meeting.title = "Weekly sync";
        meeting.started_at = "2026-03-02T04:00:00+00:00";
        if (!store->insert_session(meeting, false)) throw std::runtime_error("insert");
    }

    void set_vault(std::optional<std::string> path, std::string notes_folder = "Meetings") {
        auto settings = store->get_settings();
        ASSERT_TRUE(settings);
        settings->obsidian_vault_path = std::move(path);
        settings->obsidian_notes_folder = std::move(notes_folder);
        ASSERT_TRUE(store->update_settings(*settings));
    }

    // Every path under the test's folder, the database's files aside.
    std::set<std::string> listing() const {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            const auto relative = fs::relative(entry.path(), dir.path()).string();
            if (!relative.starts_with("velmo_quint.db")) out.insert(relative);
        }
        return out;
    }

    Result<ObsidianExportOutcome> export_note() { return export_obsidian_for_session(*store, kId); }

    static constexpr const char* kId = "0f3a9c2e-7b1d-4c8a-9e2f-123456789abc";
    static constexpr const char* kFileName = "2026-03-02 0930 - Weekly sync - 0f3a9c2e.md";
    testing::TempDir dir;
    fs::path vault = dir / "vault";
    std::unique_ptr<data::Repository> store;
};

TEST_F(ObsidianExport, RefusesWithoutAUsableVaultOrMeeting) {
    EXPECT_EQ(export_note().error(), "Obsidian vault path is not configured in Settings.");
    set_vault(" \t ");
    EXPECT_EQ(export_note().error(), "Obsidian vault path is not configured in Settings.");
    set_vault((dir / "missing").string());
    EXPECT_EQ(export_note().error(), "Configured Obsidian vault path does not exist.");
    std::ofstream(dir / "file") << "x";
    set_vault((dir / "file").string());
    EXPECT_EQ(export_note().error(), "Configured Obsidian vault path is not a directory.");
    set_vault(" " + vault.string() + " ");
    EXPECT_EQ(export_obsidian_for_session(*store, "nope").error(), "Session not found");
    EXPECT_EQ(listing(), (std::set<std::string>{"file", "vault"}));
}

TEST_F(ObsidianExport, FolderSettingsCreateNothingOutsideTheVault) {
    struct Case {
        std::string setting;
        std::string folder;  // under the vault
    };
    const Case cases[] = {
        {"/Clients//Acme/", "Clients/Acme"},
        {"../../tmp", "Untitled Session/Untitled Session/tmp"},
        {"/", ""},
        {"a/../../b", "a/Untitled Session/Untitled Session/b"},
        {"x\0y/.."s, "xy/Untitled Session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        fs::remove_all(vault);
        fs::create_directories(vault);
        const auto before = listing();
        set_vault(vault.string(), c.setting);
        auto outcome = export_note();
        ASSERT_TRUE(outcome) << outcome.error();
        const fs::path expected = c.folder.empty() ? vault / kFileName : vault / c.folder / kFileName;
        EXPECT_EQ(outcome->path, expected);
        EXPECT_TRUE(fs::is_regular_file(expected));
        for (const auto& path : listing()) {
            if (!before.contains(path)) {
                EXPECT_TRUE(path.starts_with("vault/")) << path;
            }
        }
    }
}

TEST_F(ObsidianExport, WritesOneNotePerMeetingAndReportsAFailedWrite) {
    set_vault(vault.string());
    auto first = export_note();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->path, vault / "Meetings" / kFileName);
    EXPECT_EQ(first->people_links, std::vector<std::string>{});
    EXPECT_EQ(first->project_links, std::vector<std::string>{"[[Projects/Weekly sync]]"});
    ASSERT_TRUE(store->save_notes(kId, "Second thought", 0));
    auto second = export_note();
    ASSERT_TRUE(second);
    EXPECT_EQ(listing(), (std::set<std::string>{"vault", "vault/Meetings", "vault/Meetings/"s + kFileName}));
    std::ifstream in(second->path);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("# Your notes\n\nSecond thought\n\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("## Transcript\n\n"));

    // A file name past what the file system takes: the title gives way, between characters.
    std::string euros, cjk;
    for (int i = 0; i < 150; ++i) euros += "\u20ac";                       // 3 bytes each
    for (int i = 0; i < 200; ++i) cjk += i % 2 ? "\u6f22" : "\U00020000";  // 3 and 4 bytes
    for (const std::string& title : {euros, cjk}) {
        ASSERT_TRUE(store->rename_session(kId, title));
        auto long_named = export_note();
        ASSERT_TRUE(long_named) << long_named.error();
        const std::string name = long_named->path.filename().string();
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(utf8::validate(name));
        EXPECT_TRUE(name.starts_with("2026-03-02 0930 - " + title.substr(0, 12))) << name;
        EXPECT_TRUE(name.ends_with(" - 0f3a9c2e.md")) << name;
        EXPECT_TRUE(fs::is_regular_file(long_named->path));
    }

    // A failed write names the system's reason and leaves nothing behind.
    ASSERT_TRUE(store->rename_session(kId, "Weekly sync"));
    set_vault(vault.string(), "Blocked");
    fs::create_directories(vault / "Blocked" / kFileName);
    EXPECT_EQ(export_note().error(), "Failed to write Obsidian note: Is a directory");
    EXPECT_EQ(fs::directory_iterator(vault / "Blocked")->path().filename(), kFileName);
    EXPECT_EQ(std::distance(fs::directory_iterator(vault / "Blocked"), fs::directory_iterator()), 1);
}

// Others may write into a vault. A link planted at the note's name, or at its folder, must not
// carry the note onto a file outside the vault; a link that stays inside is written through.
TEST_F(ObsidianExport, FollowsNoLinkOutOfTheVault) {
    set_vault(vault.string());
    const fs::path outside = dir / "authorized_keys";
    testing::write_file(outside, "ssh-ed25519 AAAA kept\n");
    fs::create_directories(vault / "Meetings");
    const fs::path name = vault / "Meetings" / kFileName;
    fs::create_symlink(outside, name);
    const std::string refusal =
        "Failed to write Obsidian note: a link in the vault leads outside it, so the note was not written.";
    EXPECT_EQ(export_note().error(), refusal);
    auto read = [](const fs::path& path) {
        std::ifstream in(path);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    EXPECT_EQ(read(outside), "ssh-ed25519 AAAA kept\n");
    EXPECT_TRUE(fs::is_symlink(name));

    // A relative link climbing out is refused the same way.
    fs::remove(name);
    fs::create_symlink("../../authorized_keys", name);
    EXPECT_EQ(export_note().error(), refusal);
    EXPECT_EQ(read(outside), "ssh-ed25519 AAAA kept\n");

    // A link to a note kept elsewhere in the vault: the note replaces that file, the link stays.
    fs::remove(name);
    fs::create_directories(vault / "Archive");
    testing::write_file(vault / "Archive" / "kept.md", "old");
    fs::create_symlink("../Archive/kept.md", name);
    auto through = export_note();
    ASSERT_TRUE(through) << through.error();
    EXPECT_TRUE(fs::is_symlink(name));
    EXPECT_TRUE(read(vault / "Archive" / "kept.md").starts_with("---\nvelmo_session_id: "));

    // The notes folder itself a link to a folder outside.
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", vault / "Linked");
    set_vault(vault.string(), "Linked");
    EXPECT_EQ(export_note().error(), refusal);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    set_vault(vault.string(), "Linked/New");
    EXPECT_EQ(export_note().error(), refusal);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_EQ(read(outside), "ssh-ed25519 AAAA kept\n");

    // A folder link the user keeps inside the vault, relative or absolute, is followed there.
    set_vault(vault.string(), "Kept/Deeper");
    fs::create_directory_symlink("Archive", vault / "Kept");
    auto kept = export_note();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->path, vault / "Kept" / "Deeper" / kFileName);
    EXPECT_TRUE(fs::is_regular_file(vault / "Archive" / "Deeper" / kFileName));
    fs::remove(vault / "Kept");
    fs::create_directory_symlink(fs::canonical(vault) / "Archive", vault / "Kept");
    ASSERT_TRUE(export_note());
    // One climbing out and back in through a folder outside is refused all the same.
    fs::remove(vault / "Kept");
    fs::create_directory_symlink("../elsewhere/../vault/Archive", vault / "Kept");
    EXPECT_EQ(export_note().error(), refusal);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    // The vault setting may itself be a link: the note lies inside the folder it names.
    fs::create_directory_symlink(vault, dir / "vault-link");
    set_vault((dir / "vault-link").string());
    auto via_link = export_note();
    ASSERT_TRUE(via_link) << via_link.error();
    EXPECT_TRUE(read(vault / "Archive" / "kept.md").starts_with("---\n"));
}

// Names and text from the store as the note's path and text read back: invisible characters,
// bidirectional controls and raw controls leave the name, the title line and the body, wiki
// syntax from outside reads as written in all three, and bytes that are not UTF-8 read as
// U+FFFD, so the answered path is the file written.
TEST_F(ObsidianExport, HiddenCharactersWikiSyntaxAndInvalidBytesReadBackFromTheNote) {
    set_vault(vault.string());
    struct Case {
        std::string title;
        std::string name;   // the title's part of the file name
        std::string shown;  // the title as the note's notes show it
        std::string line;   // the front matter's title value, escaped for YAML
    };
    const Case cases[] = {
        {"Zero\u200bwidth\u200d plan", "Zerowidth plan", "Zerowidth plan", "Zerowidth plan"},
        {"Soft\u00adhyphen\u2060", "Softhyphen", "Softhyphen", "Softhyphen"},
        {"\ufeffBOM first", "BOM first", "BOM first", "BOM first"},
        {"report\u202efdp.exe", "reportfdp.exe", "reportfdp.exe", "reportfdp.exe"},
        {"\u2067\u05e9\u05dc\u05d5\u05dd\u2069 \u202bplan\u202c", "\u05e9\u05dc\u05d5\u05dd plan",
         "\u05e9\u05dc\u05d5\u05dd plan", "\u05e9\u05dc\u05d5\u05dd plan"},
        {"[[Other note]]", "Other note", "\\[\\[Other note\\]\\]", "\\\\[\\\\[Other note\\\\]\\\\]"},
        {"![[Secret note]]", "!Secret note", "!\\[\\[Secret note\\]\\]", "!\\\\[\\\\[Secret note\\\\]\\\\]"},
        {"a]] b [[c", "a b c", "a\\]\\] b \\[\\[c", "a\\\\]\\\\] b \\\\[\\\\[c"},
        // A character that leaves cannot leave two brackets side by side.
        {"[\u200b[x]\u202e]", "x", "\\[\\[x\\]\\]", "\\\\[\\\\[x\\\\]\\\\]"},
        {"Bell\x07 and \x1b[31mred\x1b[0m\x7f", "Bell and [31mred[0m", "Bell and [31mred[0m", "Bell and [31mred[0m"},
        {"C1\u009b\u0080 end", "C1 end", "C1 end", "C1 end"},
        {"Tab\there", "Tab here", "Tab\there", "Tab\\there"},
        // A joiner between two shown characters joins them in the text; names drop it.
        {"Team \U0001F469\u200d\U0001F4BB", "Team \U0001F469\U0001F4BB", "Team \U0001F469\u200d\U0001F4BB",
         "Team \U0001F469\u200d\U0001F4BB"},
        {"Bad \xff\xfe bytes \xe2\x82", "Bad \ufffd\ufffd bytes \ufffd", "Bad \ufffd\ufffd bytes \ufffd",
         "Bad \ufffd\ufffd bytes \ufffd"},
    };
    // What no line of the note may hold: raw controls but tab and line feed, bidirectional
    // controls, and format characters other than a joiner inside a word.
    const auto hidden_in = [](const std::string& text) {
        std::string found;
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = utf8::next_code_point(text, i);
            if ((utf8::is_control(c) && c != '\t' && c != '\n') || utf8::is_bidi_control(c) ||
                (utf8::is_format(c) && c != 0x200d))
                found += fmt::format("U+{:04X} ", static_cast<unsigned>(c));
        }
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store->rename_session(kId, c.title));
        auto meeting = store->get_session(kId);
        ASSERT_TRUE(meeting && *meeting);
        ASSERT_TRUE(store->save_notes(kId, c.title, (*meeting)->notes_revision));
        auto outcome = export_note();
        ASSERT_TRUE(outcome) << outcome.error();
        const fs::path expected = vault / "Meetings" / ("2026-03-02 0930 - " + c.name + " - 0f3a9c2e.md");
        EXPECT_EQ(outcome->path, expected);
        ASSERT_TRUE(fs::is_regular_file(outcome->path));
        std::ifstream in(outcome->path);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_TRUE(utf8::validate(text));
        EXPECT_EQ(hidden_in(text), "") << text;
        EXPECT_NE(text.find("# Your notes\n\n" + c.shown + "\n\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\ntitle: \"" + c.line + "\"\n"), std::string::npos) << text;
        fs::remove(outcome->path);
    }

    // A summary heading and a passage cannot embed another note either.
    data::AISummary summary{.id = "s",
                            .session_id = kId,
                            .content = "### ![[Other note]]\nSee [[Secret]].",
                            .model_used = "m",
                            .created_at = "2026-03-02T11:00:00+00:00"};
    ASSERT_TRUE(store->save_summary_with_items_version(summary, {}, data::SummaryExpectation::unchecked()));
    data::TranscriptSegment passage{
        .id = "p1", .session_id = kId, .start_ms = 0, .end_ms = 1000, .text = "![[Secret]] \xff", .is_final = true};
    ASSERT_TRUE(store->insert_segments({passage}));
    auto outcome = export_note();
    ASSERT_TRUE(outcome) << outcome.error();
    std::ifstream in(outcome->path);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("# Summary\n\n### !\\[\\[Other note\\]\\]\nSee \\[\\[Secret\\]\\].\n\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("- [[Projects/!Other note]]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("** !\\[\\[Secret\\]\\] \ufffd\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("![["), std::string::npos) << text;
}

// A link in the vault may name a folder of the vault by a path that climbs out of it and comes
// back in by the vault's own name ("Meetings -> ../vault/Other"): that stays inside and is
// followed. One that climbs out and goes anywhere else is refused.
TEST_F(ObsidianExport, ALinkThatClimbsOutAndBackIntoTheVaultIsFollowed) {
    set_vault(vault.string());
    fs::create_directories(vault / "Other");
    fs::create_directories(vault / "Archive");
    fs::create_directories(dir / "vault-other" / "Other");
    const std::string parent = fs::canonical(dir.path()).filename().string();
    const std::string refusal =
        "Failed to write Obsidian note: a link in the vault leads outside it, so the note was not written.";
    struct Case {
        std::string link;
        bool followed;
    };
    const Case cases[] = {
        {"../vault/Other", true},
        {"../../" + parent + "/vault/Other", true},
        {"./../vault/./Archive/../Other", true},
        {"../vault-other/Other", false},
        {"../vault/../vault-other/Other", false},
        {"../../" + parent + "x/vault/Other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        fs::remove(vault / "Meetings");
        fs::create_directory_symlink(c.link, vault / "Meetings");
        auto outcome = export_note();
        if (c.followed) {
            ASSERT_TRUE(outcome) << outcome.error();
            EXPECT_EQ(outcome->path, vault / "Meetings" / kFileName);
            EXPECT_TRUE(fs::is_regular_file(vault / "Other" / kFileName));
            fs::remove(vault / "Other" / kFileName);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), refusal);
        }
        EXPECT_TRUE(fs::is_empty(dir / "vault-other" / "Other"));
    }

    // The note's own name a link of that kind, into the vault's archive.
    fs::remove(vault / "Meetings");
    fs::create_directories(vault / "Meetings");
    testing::write_file(vault / "Archive" / "kept.md", "old");
    fs::create_symlink("../../vault/Archive/kept.md", vault / "Meetings" / kFileName);
    auto through = export_note();
    ASSERT_TRUE(through) << through.error();
    EXPECT_TRUE(fs::is_symlink(vault / "Meetings" / kFileName));
    std::ifstream in(vault / "Archive" / "kept.md");
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}).starts_with("---\n"));
}

// The same attack while the exports run: a second thread swaps the notes folder for a link to
// an outside folder and back, swaps the note for links to an outside note and to an outside
// shell profile, and for a link into the vault's archive while the archive is swapped for a
// link outside. Whatever each export answers, nothing outside the vault changes and no file of
// the export is left there.
TEST_F(ObsidianExport, LinksSwappedInDuringExportsLeaveEverythingOutsideAsItWas) {
    set_vault(vault.string());
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    testing::write_file(outside / kFileName, "the outside note\n");
    testing::write_file(outside / ".bashrc", "echo kept\n");
    testing::write_file(outside / "kept.md", "the outside archive\n");
    fs::create_directories(vault / "Meetings");
    fs::create_directories(vault / "Archive");
    // Every file and link outside the vault, with its content.
    auto outside_vault = [&] {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            const auto relative = fs::relative(entry.path(), dir.path()).string();
            if (relative == "vault" || relative.starts_with("vault/") || relative.starts_with("velmo_quint.db"))
                continue;
            std::ifstream in(entry.path());
            found[relative] = entry.is_regular_file() ? std::string{std::istreambuf_iterator<char>(in), {}} : "";
        }
        return found;
    };
    const auto before = outside_vault();

    std::atomic<bool> stop{false};
    std::thread attacker([&] {
        const std::string meetings = (vault / "Meetings").string(), aside = (vault / "Meetings.real").string();
        const std::string note = meetings + "/" + kFileName, bait = meetings + "/bait";
        const std::string targets[] = {(outside / kFileName).string(), (outside / ".bashrc").string(),
                                       "../../outside/.bashrc"};
        const std::string archive = (vault / "Archive").string(), archive_aside = (vault / "Archive.real").string();
        for (unsigned round = 0; !stop.load(); ++round) {
            if (round % 3 == 0) {
                ::rename(meetings.c_str(), aside.c_str());
                ::symlink(outside.c_str(), meetings.c_str());
                std::this_thread::yield();
                ::unlink(meetings.c_str());
                ::rename(aside.c_str(), meetings.c_str());
            } else if (round % 3 == 1) {
                ::symlink(targets[round / 3 % 3].c_str(), bait.c_str());
                ::rename(bait.c_str(), note.c_str());
                std::this_thread::yield();
            } else {
                // The note a link the user keeps into the vault's archive, whose folder is
                // swapped for a link outside.
                ::symlink("../Archive/kept.md", bait.c_str());
                ::rename(bait.c_str(), note.c_str());
                ::rename(archive.c_str(), archive_aside.c_str());
                ::symlink(outside.c_str(), archive.c_str());
                std::this_thread::yield();
                ::unlink(archive.c_str());
                ::rename(archive_aside.c_str(), archive.c_str());
            }
        }
    });
    int written = 0;
    std::set<std::string> answers;
    for (int i = 0; i < 3000; ++i) {
        auto outcome = export_note();
        if (outcome) ++written;
        else answers.insert(outcome.error());
    }
    stop = true;
    attacker.join();

    EXPECT_EQ(outside_vault(), before);
    EXPECT_GT(written, 0);
    for (const auto& answer : answers) {
        EXPECT_TRUE(answer.starts_with("Failed to write Obsidian note: ") ||
                    answer.starts_with("Failed to create notes folder in vault: "))
            << answer;
    }
    for (const auto& entry : fs::recursive_directory_iterator(vault))
        EXPECT_EQ(entry.path().filename().string().find(".quorla-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace quorla::exports

// A meeting's detail in the real window: its rendered summary, the panel a citation into an
// earlier transcript opens, a page that cannot be opened (no browser is set), said beside its
// button, an export to a file that cannot be written, which leaves the notes on the desktop's
// clipboard, and the folder the export's save dialog starts in; reached with the pointer and the
// keyboard on a private X display. The screenshots go to the screenshot folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "app/desktop_program.h"
#include "app/desktop_seeded_meeting.h"
#include "core/time.h"
#include "data/repository.h"
#include "desktop_support/child_process.h"
#include "exports/session_documents.h"
#include "desktop_support/x_display.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

constexpr const char* kMeetingId = "7d2e4c1a-3b5f-4e6a-9c8d-000000000001";
constexpr const char* kOlderSegmentId = "7d2e4c1a-3b5f-4e6a-9c8d-0000000000a1";

// The citation is the summary's first paragraph, a link as wide as the card. Where it lands
// depends on the controls above it, so it is found by its underline: the first screen row of
// the window's lower part with a long run of the link colour.
std::optional<Point> find_citation(const testing::Image& shot, const testing::WindowInfo& window) {
    for (int y = 300; y < 770; ++y)
        if (shot.count(0x23, 0x4f, 0x46, window.x + 250, window.y + y, 780, 1) > 400) return Point{500, y - 7};
    return std::nullopt;
}

ScreenCheck citation_drawn(const testing::WindowInfo& window) {
    return [&window](const testing::Image& shot) {
        auto citation = find_citation(shot, window);
        return Look{citation.has_value(),
                    citation ? "an underline at y " + std::to_string(citation->y + 7)
                             : "no row of the window's lower part has more than 400 pixels of #234f46"};
    };
}

data::TranscriptSegment segment(const char* id, std::uint64_t start_ms, const char* text) {
    return {.id = id,
            .session_id = kMeetingId,
            .start_ms = start_ms,
            .end_ms = start_ms + 4000,
            .text = text,
            .is_final = true,
            .speaker_id = "speaker-1"};
}

const ReadyMeeting kMeeting{.id = kMeetingId, .title = "Launch review", .ago = 2h, .length = 35min};

// The meeting's summary cites a passage that only its earlier transcript holds.
void cite_an_earlier_transcript(data::Repository& store) {
    ASSERT_TRUE(
        store.replace_transcript(kMeetingId, {segment(kOlderSegmentId, 5000, "We move the launch to the ninth.")}));
    ASSERT_TRUE(store.replace_transcript(
        kMeetingId, {segment("7d2e4c1a-3b5f-4e6a-9c8d-0000000000b1", 5000, "We move the launch to the ninth of May."),
                     segment("7d2e4c1a-3b5f-4e6a-9c8d-0000000000b2", 12000, "Dana books the review room.")}));
    data::AISummary summary{.id = "7d2e4c1a-3b5f-4e6a-9c8d-0000000000c1",
                            .session_id = kMeetingId,
                            .content = std::string("[The launch moves to the ninth of May, after the review of the "
                                                   "numbers on Thursday; Dana books the review room and Lee sends "
                                                   "the revised roadmap before then (0:05)](#segment-") +
                                       kOlderSegmentId +
                                       ")\n\n### Decisions\n- The launch moves to **9 May**.\n- The review stays "
                                       "on Thursday.\n\n### Action items\n- [ ] Dana books the review room\n",
                            .model_used = "gpt-6.1-terra",
                            .created_at = now_rfc3339()};
    ASSERT_TRUE(store.save_summary_with_items_version(summary, {}, {}));
}

TEST(DesktopMeetingDetail, RenderedSummaryAndEarlierVersionPanelDrawInTheWindow) {
    SeededMeetingRun desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.seed(kMeeting, cite_an_earlier_transcript));
    ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    const XDisplay& screen = desktop.screen();
    const testing::WindowInfo& window = desktop.window();
    DesktopRun& run = desktop.run();
    testing::Image before;
    ASSERT_TRUE(click(screen, window, kFirstMeetingRow, "citation drawn", citation_drawn(window)))
        << run.wrapper().err();
    ASSERT_TRUE(wait_until(screen, "citation drawn", citation_drawn(window), {}, &before));
    const Point citation = *find_citation(before, window);
    // The panel opens over the transcript: the screen changes beyond the link's own hover.
    screen.move_pointer(window.x + citation.x, window.y + citation.y);
    settle(screen, 2s);
    auto pointed = screen.screenshot();
    ASSERT_TRUE(pointed) << pointed.error();
    ASSERT_TRUE(click(screen, window, citation, "the citation opened its panel", differs_from(pointed->rgb)));
    save_screenshot(screen, "meeting_detail_summary_earlier_version.png");

    run.quit();
}

// The header's Export button and the menu's Markdown entry; the box the export's message shows
// in, below them.
constexpr Point kExportButton{910, 25};
constexpr Point kMarkdownEntry{880, 62};
constexpr Point kExportMessage{803, 76};
// The assistant's "Get the Codex command-line tool" button, and the line below its row.
constexpr Point kGetAssistantTool{359, 577};
constexpr Point kBelowAssistantRow{627, 610};
constexpr std::uint32_t kDanger = 0xb63c38;

// A copy of the system's data folders without their desktop entries: no program is there to
// open a web page, as on a desktop where no browser is set.
std::filesystem::path share_without_browsers(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share"))
        if (entry.path().filename() != "applications")
            std::filesystem::create_directory_symlink(entry.path(), folder / entry.path().filename());
    return folder;
}

// What the desktop's clipboard holds, read as another program would.
std::optional<std::string> clipboard_text(const testing::XDisplay& display) {
    auto xclip = testing::ChildProcess::start(
        {"/usr/bin/xclip", "-display", display.name(), "-selection", "clipboard", "-out"}, {});
    if (!xclip) return std::nullopt;
    if ((*xclip)->wait(scaled(10s)) != 0) return std::nullopt;
    return (*xclip)->out();
}

TEST(DesktopMeetingDetail, UnopenablePageSaysItsAddressAndUnwritableExportCopiesTheNotes) {
    SeededMeetingRun desktop;
    std::string expected;
    ASSERT_NO_FATAL_FAILURE(desktop.seed(kMeeting, [&](data::Repository& store) {
        ASSERT_NO_FATAL_FAILURE(cite_an_earlier_transcript(store));
        auto markdown = exports::session_markdown(store, kMeetingId);
        ASSERT_TRUE(markdown) << markdown.error();
        expected = *markdown;
    }));
    desktop.environment()["XDG_DATA_DIRS"] = share_without_browsers(desktop.temp() / "share").string();
    ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    const XDisplay& screen = desktop.screen();
    const testing::WindowInfo& window = desktop.window();
    DesktopRun& run = desktop.run();
    ASSERT_TRUE(click(screen, window, kFirstMeetingRow, "citation drawn", citation_drawn(window)))
        << run.wrapper().err();
    const auto export_message = colour_in_box(window, kExportMessage, kDanger, 320, 70, 300);
    const auto below_assistant_row = colour_in_box(window, kBelowAssistantRow, kDanger, 780, 20, 60);
    ASSERT_TRUE(wait_until(screen, "no message yet", all_of({none(export_message), none(below_assistant_row)})));

    // No browser to open the tool's page: the sentence below the button says where to go.
    ASSERT_TRUE(click(screen, window, kGetAssistantTool, "the opener's sentence below the button", below_assistant_row))
        << run.wrapper().err();
    save_screenshot(screen, "meeting_detail_opener_failed.png");

    click(screen, window, kExportButton);
    screen.click(window.x + kMarkdownEntry.x, window.y + kMarkdownEntry.y);

    // The save dialog is GTK's own: the file's name is typed as a whole path, one in /proc, where
    // nothing can be created.
    auto dialog = screen.wait_for_window("Save", scaled(30s));
    ASSERT_TRUE(dialog) << "no save dialog" << run.wrapper().err();
    screen.move_pointer(dialog->x + dialog->width / 2, dialog->y + dialog->height / 2);
    settle(screen);
    screen.press_key("Control_L+a");
    screen.type_text("/proc/x.md");
    screen.press_key("Return");
    ASSERT_TRUE(eventually(screen, "the save dialog closed", [&] {
        return Look{screen.count_windows("Save") == 0, std::to_string(screen.count_windows("Save")) + " save dialogs"};
    }));

    EXPECT_TRUE(wait_until(screen, "the export's message below its button", export_message));
    std::optional<std::string> copied;
    EXPECT_TRUE(eventually(screen, "the notes on the clipboard", [&] {
        copied = clipboard_text(screen);
        return Look{copied == expected, copied ? std::to_string(copied->size()) + " bytes on the clipboard, " +
                                                     std::to_string(expected.size()) + " expected"
                                               : std::string("nothing on the clipboard")};
    }));
    EXPECT_FALSE(std::filesystem::exists("/proc/x.md"));
    save_screenshot(screen, "meeting_detail_export_copied.png");

    run.quit();
}

// Opens the export's save dialog, gives it `typed` (nothing: its own proposal, a bare name) and
// saves. What the dialog starts in shows where a bare name lands: in the dialog's own folder.
void export_through_dialog(const XDisplay& screen, const testing::WindowInfo& window, const std::string& typed) {
    click(screen, window, kExportButton);
    screen.click(window.x + kMarkdownEntry.x, window.y + kMarkdownEntry.y);
    auto dialog = screen.wait_for_window("Save", scaled(30s));
    ASSERT_TRUE(dialog) << "no save dialog";
    screen.move_pointer(dialog->x + dialog->width / 2, dialog->y + dialog->height / 2);
    settle(screen);
    if (!typed.empty()) {
        screen.press_key("Control_L+a");
        screen.type_text(typed);
    }
    screen.press_key("Return");
    ASSERT_TRUE(eventually(screen, "the save dialog closed", [&] {
        return Look{screen.count_windows("Save") == 0, std::to_string(screen.count_windows("Save")) + " save dialogs"};
    }));
}

// A first export starts in the documents folder (never the folder the program was started
// from), a later one in the folder the last export went to.
TEST(DesktopMeetingDetail, TheExportDialogStartsInDocumentsThenInTheLastExportFolder) {
    SeededMeetingRun desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.seed(kMeeting, cite_an_earlier_transcript));
    const testing::TempDir& temp = desktop.temp();
    // The desktop's own name for the documents folder, as xdg-user-dirs writes it.
    const std::filesystem::path documents = temp / "home" / "Papers";
    const std::filesystem::path exports = temp / "exports";
    std::filesystem::create_directories(documents);
    std::filesystem::create_directories(exports);
    std::ofstream(temp / "xdg-config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    const XDisplay& screen = desktop.screen();
    const testing::WindowInfo& window = desktop.window();
    DesktopRun& run = desktop.run();
    ASSERT_TRUE(click(screen, window, kFirstMeetingRow, "citation drawn", citation_drawn(window)))
        << run.wrapper().err();

    auto saved = [&](const std::filesystem::path& file) {
        return eventually(screen, file.string(), [&] {
            return Look{std::filesystem::is_regular_file(file), std::filesystem::exists(file) ? "there" : "missing"};
        });
    };
    ASSERT_NO_FATAL_FAILURE(export_through_dialog(screen, window, ""));
    EXPECT_TRUE(saved(documents / "meeting-notes.md")) << run.wrapper().err();
    ASSERT_NO_FATAL_FAILURE(export_through_dialog(screen, window, (exports / "first.md").string()));
    EXPECT_TRUE(saved(exports / "first.md")) << run.wrapper().err();
    ASSERT_NO_FATAL_FAILURE(export_through_dialog(screen, window, "second.md"));
    EXPECT_TRUE(saved(exports / "second.md")) << run.wrapper().err();
    run.quit();
}

}  // namespace
}  // namespace quorla::app

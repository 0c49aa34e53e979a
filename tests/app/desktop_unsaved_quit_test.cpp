// Edits typed while the data folder's disk is full, which the store refuses: in the real window
// on a private X display, the user's quit asks first, from the meeting or from any other screen;
// staying and then freeing space stores each edit by itself, after which the quit asks no more.
// The notes alone, kept nowhere else (the page's own storage is on the same disk), a table of
// every editor's edit in one window, and the same edits kept through the end of the process.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop_program.h"
#include "app/desktop_seeded_meeting.h"
#include "core/time.h"
#include "data/repository.h"
#include "data/sqlite.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

constexpr const char* kMeetingId = "7d2e4c1a-3b5f-4e6a-9c8d-000000000063";
constexpr const char* kNotes = "Agenda typed on a full disk";

// In the 1120 × 780 window, from its top-left corner: the notes area of a meeting without a
// transcript, and the line below it where a refused save is said.
constexpr Point kNotesArea{560, 330};
constexpr Point kNotesAlert{560, 420};
constexpr std::uint32_t kDanger = 0xb63c38;

std::string stored_notes(const std::filesystem::path& data) {
    auto store = data::Repository::open(data / "velmo_quint.db");
    if (!store) return "(no store: " + store.error() + ")";
    auto meeting = (*store)->get_session(kMeetingId);
    if (!meeting || !*meeting) return "(no meeting)";
    return (*meeting)->notes;
}

// Puts what was seeded in `seed` onto a small disk of its own mounted at `data`; the speech model
// stays where it is.
void move_onto_small_disk(const std::filesystem::path& seed, const std::filesystem::path& data) {
    std::filesystem::create_directories(data);
    ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=16m,mode=0700"), 0) << std::strerror(errno);
    for (const auto& entry : std::filesystem::directory_iterator(seed)) {
        const std::filesystem::path into = data / entry.path().filename();
        if (entry.path().filename() == "models") std::filesystem::create_directory_symlink(entry.path(), into);
        else std::filesystem::copy(entry.path(), into, std::filesystem::copy_options::recursive);
    }
}

// Ctrl+Q in the window must ask before quitting; Enter answers with the safe choice, staying, and
// the program goes on.
void quit_asks_and_stays(const XDisplay& screen, const testing::WindowInfo& window, DesktopRun& run,
                         const char* screenshot) {
    screen.move_pointer(window.x + window.width / 2, window.y + window.height / 2);
    screen.press_key("Control_L+q");
    auto question = screen.wait_for_window("Quit Quorla?", scaled(20s));
    ASSERT_TRUE(question) << "no question before the quit" << run.wrapper().err();
    save_screenshot(screen, screenshot, {}, {.still = false});
    screen.move_pointer(question->x + question->width / 2, question->y + question->height / 2);
    screen.press_key("Return");
    ASSERT_TRUE(eventually(screen, "the question answered", [&] {
        const int open = screen.count_windows("Quit Quorla?");
        return Look{open == 0, std::to_string(open) + " questions open"};
    }));
    EXPECT_FALSE(run.wrapper().wait(0ms)) << "staying ended the program";
}

// Needs a small disk for the data folder: a tmpfs that the test, run again in a private mount
// namespace, mounts over it.
TEST(DesktopUnsavedQuit, NotesKeptNowhereAskBeforeQuitAndSaveOnceThereIsSpace) {
    if (!quorla::testing::in_private_mounts()) return quorla::testing::run_in_private_mounts();
    SeededMeetingRun desktop;
    // Seeded beside it, then moved onto the small disk; the speech model stays where it is.
    const std::filesystem::path seed = desktop.temp() / "seed";
    ASSERT_NO_FATAL_FAILURE(
        desktop.seed({.id = kMeetingId, .title = "Budget review", .ago = 1h, .length = 20min}, {}, seed));
    const std::filesystem::path& data = desktop.data();
    ASSERT_NO_FATAL_FAILURE(move_onto_small_disk(seed, data));

    ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    const XDisplay& screen = desktop.screen();
    const testing::WindowInfo& window = desktop.window();
    DesktopRun& run = desktop.run();
    click(screen, window, kFirstMeetingRow);
    save_screenshot(screen, "unsaved_quit_detail.png");
    const auto alert = colour_in_box(window, kNotesAlert, kDanger, 900, 60, 100);
    ASSERT_TRUE(wait_until(screen, "no alert yet", none(alert)));

    testing::fill_to_last_byte(data);
    click(screen, window, kNotesArea);
    screen.type_text(kNotes);
    // The caret blinks in the notes: the screen never holds still.
    ASSERT_TRUE(wait_until(screen, "the notes' alert", alert, {.limit = 30s, .still = false})) << run.wrapper().err();
    save_screenshot(screen, "unsaved_quit_notes_refused.png", {}, {.still = false});
    EXPECT_EQ(stored_notes(data), "");

    // The user's quit asks first; Enter answers with the safe choice, staying.
    ASSERT_NO_FATAL_FAILURE(quit_asks_and_stays(screen, window, run, "unsaved_quit_question.png"));

    // Space again: the notes' own retry saves them, and the alert goes.
    testing::free_filled(data);
    EXPECT_TRUE(eventually(
        screen, "the notes in the store",
        [&] {
            const std::string notes = stored_notes(data);
            return Look{notes == kNotes, "stored notes \"" + notes + "\""};
        },
        60s));
    EXPECT_TRUE(wait_until(screen, "the alert gone", none(alert), {.still = false}));
    save_screenshot(screen, "unsaved_quit_saved.png", {}, {.still = false});

    // Nothing is kept nowhere now: the same quit ends the program without asking.
    screen.move_pointer(window.x + window.width / 2, window.y + window.height / 2);
    screen.press_key("Control_L+q");
    auto status = run.wrapper().wait(scaled(30s));
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << run.wrapper().err();
    EXPECT_EQ(stored_notes(data), kNotes);
    EXPECT_FALSE(std::filesystem::exists(data / "velmo_quint.db-wal"));
}

constexpr Point kActionItemsNav{99, 177};
constexpr const char* kRoadmapId = "7d2e4c1a-3b5f-4e6a-9c8d-000000000064";
constexpr const char* kRetroId = "7d2e4c1a-3b5f-4e6a-9c8d-000000000065";
constexpr const char* kItemId = "7d2e4c1a-3b5f-4e6a-9c8d-0000000000d1";

void seed_editors(data::Repository& store) {
    const auto passage = [](const char* id, std::uint64_t start_ms, const char* text) {
        return data::TranscriptSegment{.id = id,
                                       .session_id = kMeetingId,
                                       .start_ms = start_ms,
                                       .end_ms = start_ms + 4000,
                                       .text = text,
                                       .is_final = true,
                                       .speaker_id = "speaker-1"};
    };
    ASSERT_TRUE(store.replace_transcript(
        kMeetingId, {passage("7d2e4c1a-3b5f-4e6a-9c8d-0000000000b1", 5000, "We keep the budget as it is."),
                     passage("7d2e4c1a-3b5f-4e6a-9c8d-0000000000b2", 12000, "Dana checks the numbers.")}));
    const auto retro = std::chrono::system_clock::now() - 2h;
    ASSERT_TRUE(store.insert_session({.id = kRetroId,
                                      .title = "Retro",
                                      .started_at = format_rfc3339(retro),
                                      .ended_at = format_rfc3339(retro + 30min),
                                      .status = "ready"},
                                     false));
    const auto start = std::chrono::system_clock::now() - 3h;
    ASSERT_TRUE(store.insert_session({.id = kRoadmapId,
                                      .title = "Roadmap",
                                      .started_at = format_rfc3339(start),
                                      .ended_at = format_rfc3339(start + 30min),
                                      .status = "ready"},
                                     false));
    data::AISummary summary{.id = "7d2e4c1a-3b5f-4e6a-9c8d-0000000000c1",
                            .session_id = kRoadmapId,
                            .content = "The roadmap stays.",
                            .model_used = "gpt-6.1-terra",
                            .created_at = now_rfc3339()};
    data::ActionItem item{
        .id = kItemId, .session_id = kRoadmapId, .title = "Book the room", .created_at = now_rfc3339()};
    ASSERT_TRUE(store.save_summary_with_items_version(summary, {item}, {}));
}

// The user's hand in a window whose caret may blink: a click, then a moment for the page.
void tap(const XDisplay& screen, const testing::WindowInfo& window, Point point) {
    screen.click(window.x + point.x, window.y + point.y);
    std::this_thread::sleep_for(scaled(800ms));
}
void keys(const XDisplay& screen, const std::string& keysym) {
    screen.press_key(keysym);
    std::this_thread::sleep_for(scaled(400ms));
}
void retype(const XDisplay& screen, const std::string& text) {
    keys(screen, "Control_L+a");
    screen.type_text(text);
    std::this_thread::sleep_for(scaled(400ms));
}

// What one editor wrote, as the store holds it now ("" while it holds nothing of it).
struct EditorRow {
    const char* what;
    std::string want;
    std::function<std::string(data::Repository&)> stored;
};

std::string or_nothing(const std::optional<std::string>& text) { return text.value_or(""); }

const std::vector<EditorRow>& editor_rows() {
    static const std::vector<EditorRow> rows = {
        {"pasted summary", "Pasted summary of the retro.",
         [](data::Repository& store) {
             auto summary = store.get_summary(kRetroId);
             return summary && *summary ? (*summary)->content : std::string();
         }},
        {"notes of a meeting left for the list", "Agenda typed on a full disk",
         [](data::Repository& store) {
             auto meeting = store.get_session(kRoadmapId);
             return meeting && *meeting ? (*meeting)->notes : std::string();
         }},
        {"transcript passage", "Dana checks the numbers twice.",
         [](data::Repository& store) {
             auto passages = store.get_segments(kMeetingId);
             return passages && passages->size() == 2 ? (*passages)[1].text : std::string();
         }},
        {"speaker name", "Dana",
         [](data::Repository& store) {
             auto passages = store.get_segments(kMeetingId);
             return passages && !passages->empty() ? or_nothing((*passages)[0].speaker_name) : std::string();
         }},
        {"action item", "Book the big room",
         [](data::Repository& store) {
             auto items = store.get_action_items(kRoadmapId, std::nullopt);
             return items && items->size() == 1 ? (*items)[0].title : std::string();
         }},
        {"meeting rename", "Budget review final",
         [](data::Repository& store) {
             auto meeting = store.get_session(kMeetingId);
             return meeting && *meeting ? (*meeting)->title : std::string();
         }},
    };
    return rows;
}

// Every editor's edit of editor_rows(), one after another in one window, from the dashboard:
// the Meetings list is on screen at the end.
void edit_with_every_editor(const XDisplay& screen, const testing::WindowInfo& window) {
    // Clicks that open a screen or a form go through click(), which waits for the page to hold
    // still; those into a text field through tap(), since its caret blinks.
    const auto open = [&](Point point) { click(screen, window, point); };
    // Retro, the second row: a summary pasted into its editor and saved.
    open({560, 230});
    open({333, 601});
    // The editor's box, where it stands whether or not the page has scrolled it into view.
    tap(screen, window, {659, 541});
    screen.type_text("Pasted summary of the retro.");
    keys(screen, "Tab");
    keys(screen, "Return");
    std::this_thread::sleep_for(scaled(2s));
    // Roadmap, the third row: notes typed, then the meeting left.
    open(kMeetingsNav);
    open({560, 296});
    tap(screen, window, {560, 330});
    screen.type_text("Agenda typed on a full disk");
    std::this_thread::sleep_for(scaled(2s));
    // Budget review: the first passage's speaker named, then the second passage edited.
    open(kMeetingsNav);
    open(kFirstMeetingRow);
    open({325, 218});
    // The speaker button's tooltip would cover the field.
    screen.move_pointer(window.x + 1100, window.y + 760);
    std::this_thread::sleep_for(scaled(1s));
    tap(screen, window, {384, 250});
    retype(screen, "Dana");
    tap(screen, window, {574, 250});
    std::this_thread::sleep_for(scaled(2s));
    tap(screen, window, {1052, 408});
    retype(screen, "Dana checks the numbers twice.");
    keys(screen, "Tab");
    keys(screen, "Return");
    std::this_thread::sleep_for(scaled(2s));
    save_screenshot(screen, "unsaved_editors_detail.png", {}, {.still = false});
    // The action item's title, on its own screen.
    open(kActionItemsNav);
    tap(screen, window, {327, 145});
    retype(screen, "Book the big room");
    keys(screen, "Return");
    std::this_thread::sleep_for(scaled(2s));
    // Budget review renamed in the Meetings list, where the user then quits.
    open(kMeetingsNav);
    screen.move_pointer(window.x + kFirstMeetingRow.x, window.y + kFirstMeetingRow.y);
    std::this_thread::sleep_for(scaled(1s));
    tap(screen, window, {1036, 166});
    retype(screen, "Budget review final");
    keys(screen, "Return");
    std::this_thread::sleep_for(scaled(2s));
}

// A pasted summary and notes written while another program holds the store's write lock are
// kept in the journal beside the store; a logout's SIGTERM then ends the program. Once the lock
// is gone, the next start saves both and its first screen says so.
TEST(DesktopUnsavedQuit, EditsKeptUnderAHeldLockOutliveSigtermAndTheNextStartSavesThemAndSaysSo) {
    SeededMeetingRun desktop;
    ASSERT_NO_FATAL_FAILURE(
        desktop.seed({.id = kMeetingId, .title = "Budget review", .ago = 1h, .length = 20min}, seed_editors));
    const std::filesystem::path& data = desktop.data();
    ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    const XDisplay& screen = desktop.screen();
    const testing::WindowInfo& window = desktop.window();
    const std::vector<EditorRow> rows(editor_rows().begin(), editor_rows().begin() + 2);
    const auto stored = [&](const EditorRow& row) {
        auto store = data::Repository::open(data / "velmo_quint.db");
        return store ? row.stored(**store) : "(no store: " + store.error() + ")";
    };

    auto other = data::sqlite::Database::open((data / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
    // Retro, the second row: a summary pasted into its editor and saved.
    click(screen, window, {560, 230});
    click(screen, window, {333, 601});
    tap(screen, window, {659, 541});
    screen.type_text(rows[0].want);
    keys(screen, "Tab");
    keys(screen, "Return");
    std::this_thread::sleep_for(scaled(2s));
    // Roadmap, the third row: notes typed.
    click(screen, window, kMeetingsNav);
    click(screen, window, {560, 296});
    tap(screen, window, {560, 330});
    screen.type_text(rows[1].want);
    // Kept on disk once the journal beside the store holds them.
    EXPECT_TRUE(eventually(
        screen, "both edits in the journal",
        [&] {
            std::ifstream file(data / "velmo_quint.db-kept", std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), {});
            const auto held = std::ranges::count_if(
                rows, [&](const EditorRow& row) { return bytes.find(row.want) != std::string::npos; });
            return Look{held == 2, std::to_string(held) + " of 2 edits in the journal"};
        },
        30s))
        << desktop.run().wrapper().err();
    save_screenshot(screen, "kept_lock_notes_refused.png", {}, {.still = false});
    ASSERT_NO_FATAL_FAILURE(desktop.run().quit());
    ASSERT_TRUE(other->execute("COMMIT"));
    for (const EditorRow& row : rows) EXPECT_NE(stored(row), row.want) << row.what << " stored under the lock";

    // The next start, with the lock gone: both are stored and the first screen says so.
    DesktopRun again;
    ASSERT_TRUE(again.start(screen, desktop.environment()));
    ASSERT_TRUE(wait_for_interface(screen, again.window()));
    // The notice stands at the top of the dashboard, below the diagnostics question when it is
    // asked; nothing else there is drawn in the danger colour.
    const auto notice = colour_in_box(again.window(), {660, 200}, kDanger, 860, 140, 150);
    EXPECT_TRUE(wait_until(screen, "the recovered edits' notice", notice, {.still = false}));
    save_screenshot(screen, "kept_lock_next_start.png", {}, {.still = false});
    for (const EditorRow& row : rows)
        EXPECT_TRUE(eventually(screen, row.what, [&] {
            const std::string now = stored(row);
            return Look{now == row.want, std::string(row.what) + " stored as \"" + now + "\""};
        }));
    ASSERT_NO_FATAL_FAILURE(again.quit());
}

// Every editor's write, refused on a full disk, one after another in one window: the user then
// goes to the Meetings list and quits; the quit asks. Staying and freeing space, each edit is
// stored by itself, and the same quit then ends the program without asking.
TEST(DesktopUnsavedQuit, EveryEditorsRefusedEditAsksBeforeQuitFromTheListAndLandsOnceThereIsSpace) {
    if (!quorla::testing::in_private_mounts()) return quorla::testing::run_in_private_mounts();
    SeededMeetingRun desktop;
    const std::filesystem::path seed = desktop.temp() / "seed";
    ASSERT_NO_FATAL_FAILURE(
        desktop.seed({.id = kMeetingId, .title = "Budget review", .ago = 1h, .length = 20min}, seed_editors, seed));
    const std::filesystem::path& data = desktop.data();
    ASSERT_NO_FATAL_FAILURE(move_onto_small_disk(seed, data));
    ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    const XDisplay& screen = desktop.screen();
    const testing::WindowInfo& window = desktop.window();
    DesktopRun& run = desktop.run();
    const auto stored = [&](const EditorRow& row) {
        auto store = data::Repository::open(data / "velmo_quint.db");
        return store ? row.stored(**store) : "(no store: " + store.error() + ")";
    };
    testing::fill_to_last_byte(data);

    ASSERT_NO_FATAL_FAILURE(edit_with_every_editor(screen, window));
    save_screenshot(screen, "unsaved_editors_list.png", {}, {.still = false});
    for (const EditorRow& row : editor_rows()) EXPECT_NE(stored(row), row.want) << row.what << " stored on a full disk";

    // The user's quit asks first; Enter answers with the safe choice, staying.
    ASSERT_NO_FATAL_FAILURE(quit_asks_and_stays(screen, window, run, "unsaved_editors_question.png"));

    // Space again, no click: each edit is stored by itself.
    // Each within 35 s of the space coming back (the limit before scaling, as eventually takes it).
    testing::free_filled(data);
    const auto freed = std::chrono::steady_clock::now();
    for (const EditorRow& row : editor_rows()) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - freed);
        const std::chrono::milliseconds unscaled_spent(spent.count() * 1000 / scaled(1000ms).count());
        const auto left = std::max<std::chrono::milliseconds>(35'000ms - unscaled_spent, 100ms);
        EXPECT_TRUE(eventually(
            screen, row.what,
            [&] {
                const std::string now = stored(row);
                return Look{now == row.want, std::string(row.what) + " stored as \"" + now + "\""};
            },
            left));
    }
    save_screenshot(screen, "unsaved_editors_saved.png", {}, {.still = false});

    // Nothing is unsaved now: the same quit ends the program without asking.
    screen.move_pointer(window.x + window.width / 2, window.y + window.height / 2);
    screen.press_key("Control_L+q");
    auto status = run.wrapper().wait(scaled(30s));
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << run.wrapper().err();
    for (const EditorRow& row : editor_rows()) EXPECT_EQ(stored(row), row.want) << row.what;
}

// How the store refuses the edits, and how the process then ends.
struct Ending {
    const char* name;
    bool full_disk;  // else another program holds the store's write lock
    int signal;      // a logout's SIGTERM, or kill -9
};

class DesktopKeptEditsOutliveTheProcess : public ::testing::TestWithParam<Ending> {};

// Every editor's edit, refused on a full disk or under another program's write lock and answered
// as kept, outlives the process: once the journal beside the store holds them all, the process
// ends by SIGTERM or kill -9. With space back or the lock gone, the next start stores each and its
// first screen says what it recovered.
TEST_P(DesktopKeptEditsOutliveTheProcess, EveryEditorsEditIsStoredAtTheNextStartWhichSaysSo) {
    const Ending& ending = GetParam();
    if (ending.full_disk && !quorla::testing::in_private_mounts()) return quorla::testing::run_in_private_mounts();
    SeededMeetingRun desktop;
    const std::filesystem::path seed = desktop.temp() / "seed";
    const ReadyMeeting meeting{.id = kMeetingId, .title = "Budget review", .ago = 1h, .length = 20min};
    if (ending.full_disk) {
        ASSERT_NO_FATAL_FAILURE(desktop.seed(meeting, seed_editors, seed));
        ASSERT_NO_FATAL_FAILURE(move_onto_small_disk(seed, desktop.data()));
    } else {
        ASSERT_NO_FATAL_FAILURE(desktop.seed(meeting, seed_editors));
    }
    const std::filesystem::path& data = desktop.data();
    ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    const XDisplay& screen = desktop.screen();
    const testing::WindowInfo& window = desktop.window();
    const auto stored = [&](const EditorRow& row) {
        auto store = data::Repository::open(data / "velmo_quint.db");
        return store ? row.stored(**store) : "(no store: " + store.error() + ")";
    };

    std::optional<data::sqlite::Database> other;
    if (ending.full_disk) {
        testing::fill_to_last_byte(data);
    } else {
        auto opened = data::sqlite::Database::open((data / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(opened) << opened.error();
        other.emplace(std::move(*opened));
        ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
    }
    ASSERT_NO_FATAL_FAILURE(edit_with_every_editor(screen, window));
    const std::size_t editors = editor_rows().size();
    EXPECT_TRUE(eventually(
        screen, "every edit in the journal",
        [&] {
            std::ifstream file(data / "velmo_quint.db-kept", std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), {});
            const auto held = std::ranges::count_if(
                editor_rows(), [&](const EditorRow& row) { return bytes.find(row.want) != std::string::npos; });
            return Look{std::size_t(held) == editors,
                        std::to_string(held) + " of " + std::to_string(editors) + " edits in the journal"};
        },
        30s))
        << desktop.run().wrapper().err();

    const pid_t program = desktop.run().bus().program();
    ASSERT_GT(program, 0);
    ASSERT_EQ(::kill(program, ending.signal), 0);
    ASSERT_TRUE(desktop.run().wrapper().wait(scaled(20s))) << "the program did not end";
    if (ending.full_disk) {
        testing::free_filled(data);
    } else {
        ASSERT_TRUE(other->execute("COMMIT"));
    }
    for (const EditorRow& row : editor_rows()) EXPECT_NE(stored(row), row.want) << row.what << " stored before the end";

    DesktopRun again;
    ASSERT_TRUE(again.start(screen, desktop.environment()));
    ASSERT_TRUE(wait_for_interface(screen, again.window()));
    const auto notice = colour_in_box(again.window(), {660, 200}, kDanger, 860, 140, 150);
    EXPECT_TRUE(wait_until(screen, "the recovered edits' notice", notice, {.still = false}));
    save_screenshot(screen, (std::string("kept_") + ending.name + "_next_start.png").c_str(), {}, {.still = false});
    for (const EditorRow& row : editor_rows())
        EXPECT_TRUE(eventually(screen, row.what, [&] {
            const std::string now = stored(row);
            return Look{now == row.want, std::string(row.what) + " stored as \"" + now + "\""};
        }));
    ASSERT_NO_FATAL_FAILURE(again.quit());
}

INSTANTIATE_TEST_SUITE_P(Endings, DesktopKeptEditsOutliveTheProcess,
                         ::testing::Values(Ending{"full_disk_sigterm", true, SIGTERM},
                                           Ending{"full_disk_sigkill", true, SIGKILL},
                                           Ending{"lock_sigterm", false, SIGTERM},
                                           Ending{"lock_sigkill", false, SIGKILL}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorla::app

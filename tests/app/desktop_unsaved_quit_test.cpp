// Notes typed while the data folder's disk is full are kept nowhere (the store refuses them and
// the page's own storage is on the same disk): in the real window on a private X display, the
// user's quit asks first; staying and then freeing space saves the notes by themselves, after
// which the quit asks no more.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/desktop_program.h"
#include "app/desktop_seeded_meeting.h"
#include "data/repository.h"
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

// Fills the file system of `folder` to its last byte.
void fill(const std::filesystem::path& folder) {
    std::ofstream out(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
    out.close();
    std::ofstream crumbs(folder / "crumbs", std::ios::binary);
    while (crumbs.put('x')) crumbs.flush();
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
    std::filesystem::create_directories(data);
    ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=16m,mode=0700"), 0) << std::strerror(errno);
    for (const auto& entry : std::filesystem::directory_iterator(seed)) {
        if (entry.path().filename() == "models")
            std::filesystem::create_directory_symlink(entry.path(), data / "models");
        else
            std::filesystem::copy(entry.path(), data / entry.path().filename(), std::filesystem::copy_options::recursive);
    }

    ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    const XDisplay& screen = desktop.screen();
    const testing::WindowInfo& window = desktop.window();
    DesktopRun& run = desktop.run();
    click(screen, window, kFirstMeetingRow);
    save_screenshot(screen, "unsaved_quit_detail.png");
    const auto alert = colour_in_box(window, kNotesAlert, kDanger, 900, 60, 100);
    ASSERT_TRUE(wait_until(screen, "no alert yet", none(alert)));

    fill(data);
    click(screen, window, kNotesArea);
    screen.type_text(kNotes);
    // The caret blinks in the notes: the screen never holds still.
    ASSERT_TRUE(wait_until(screen, "the notes' alert", alert, {.limit = 30s, .still = false})) << run.wrapper().err();
    save_screenshot(screen, "unsaved_quit_notes_refused.png", {}, {.still = false});
    EXPECT_EQ(stored_notes(data), "");

    // The user's quit asks first; Enter answers with the safe choice, staying.
    screen.move_pointer(window.x + window.width / 2, window.y + window.height / 2);
    screen.press_key("Control_L+q");
    auto question = screen.wait_for_window("Quit Quorla?", scaled(20s));
    ASSERT_TRUE(question) << "no question before the quit" << run.wrapper().err();
    save_screenshot(screen, "unsaved_quit_question.png", {}, {.still = false});
    screen.move_pointer(question->x + question->width / 2, question->y + question->height / 2);
    screen.press_key("Return");
    ASSERT_TRUE(eventually(screen, "the question answered", [&] {
        const int open = screen.count_windows("Quit Quorla?");
        return Look{open == 0, std::to_string(open) + " questions open"};
    }));
    EXPECT_FALSE(run.wrapper().wait(0ms)) << "staying ended the program";

    // Space again: the notes' own retry saves them, and the alert goes.
    std::filesystem::remove(data / "filler");
    std::filesystem::remove(data / "crumbs");
    EXPECT_TRUE(eventually(
        screen, "the notes in the store", [&] {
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

}  // namespace
}  // namespace quorla::app

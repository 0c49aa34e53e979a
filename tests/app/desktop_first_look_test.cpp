// What a new user meets in the real window: the guide, the workspace, a failed meeting and the
// delete question, driven with the pointer and the keyboard on a private X display. Everything
// the program and its web engine keep must end up inside the data folder, private to the user.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/desktop_program.h"
#include "data/repository.h"
#include "desktop_support/x_display.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

constexpr char kMeetingId[] = "0b5c7a52-4d7e-4a53-9e43-2f7f4f8f1a10";
constexpr char kFailure[] = "Not enough audio was captured. The file has been retained.";

constexpr Point kFirstMeeting{420, 165};
constexpr Point kDeleteFirstMeeting{1065, 165};
constexpr Point kNotes{660, 372};

// A returning user's data folder with one failed meeting.
void seed(const std::filesystem::path& data) {
    seed_returning_user(data);
    const mode_t mask = ::umask(077);
    auto store = data::Repository::open(data / "velmo_quint.db");
    ::umask(mask);
    ASSERT_TRUE(store) << store.error();
    data::Session meeting{.id = kMeetingId,
                          .title = "Short call",
                          .started_at = "2026-03-01T09:00:00+00:00",
                          .ended_at = "2026-03-01T09:00:04+00:00",
                          .status = "failed",
                          .last_error = std::string(kFailure)};
    ASSERT_TRUE((*store)->insert_session(meeting, false));
}

std::optional<data::Session> stored_meeting(const std::filesystem::path& data) {
    auto store = data::Repository::open(data / "velmo_quint.db");
    if (!store) return std::nullopt;
    auto meeting = (*store)->get_session(kMeetingId);
    return meeting ? *meeting : std::nullopt;
}

bool contains(const std::filesystem::path& folder, std::string_view text) {
    std::u16string wide(text.begin(), text.end());
    std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos || bytes.find(utf16) != std::string::npos) return true;
    }
    return false;
}

TEST(DesktopFirstLook, KeepsEverythingPrivateInTheDataFolderAndAsksBeforeDeleting) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    // The session's sound server: the Pulse client library keeps its files with the server's.
    auto sound = capture::testing::PulseServer::start();
    ASSERT_TRUE(sound) << sound.error();
    testing::TempDir temp;
    const std::filesystem::path data = temp / "data";
    seed(data);
    auto environment = private_environment(temp, (*display)->name());
    const mode_t mask = ::umask(022);  // a usual desktop session's mask, which the program must not rely on
    const XDisplay& screen = **display;
    DesktopRun run;
    const bool started = run.start(screen, environment);
    ::umask(mask);
    ASSERT_TRUE(started);
    const testing::WindowInfo& window = run.window();
    ASSERT_NO_FATAL_FAILURE(run.open_workspace(screen, kMicrophoneOnly));
    save_screenshot(screen, "first_look_workspace.png", selected_nav(window, kDashboardNav));

    // The failed meeting says what went wrong, once.
    ASSERT_TRUE(click(screen, window, kMeetingsNav, "meetings open", selected_nav(window, kMeetingsNav)));
    auto list = screen.screenshot();
    ASSERT_TRUE(list) << list.error();
    ASSERT_TRUE(click(screen, window, kFirstMeeting, "meeting open", differs_from(list->rgb)));
    save_screenshot(screen, "first_look_failed_meeting.png");
    click(screen, window, kNotes);
    screen.type_text("agenda");
    ASSERT_TRUE(eventually(screen, "notes saved", [&] {
        auto meeting = stored_meeting(data);
        if (!meeting) return Look{false, "no meeting stored"};
        return Look{meeting->notes == "agenda", "notes \"" + meeting->notes + "\""};
    }));

    // Deleting asks in the application's own box; neither Enter nor Escape deletes.
    ASSERT_TRUE(click(screen, window, kMeetingsNav, "meetings open", selected_nav(window, kMeetingsNav)));
    auto windows = [&](int wanted) {
        return [&screen, wanted] {
            const int shown = screen.count_windows("Quorla");
            return Look{shown == wanted, std::to_string(shown) + " windows named Quorla"};
        };
    };
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        screen.move_pointer(window.x + kFirstMeeting.x, window.y + kFirstMeeting.y);
        settle(screen, 2s);
        screen.click(window.x + kDeleteFirstMeeting.x, window.y + kDeleteFirstMeeting.y);
        ASSERT_TRUE(eventually(screen, "delete question asked", windows(2)));
        if (std::string_view(key) == "Return") save_screenshot(screen, "first_look_delete_question.png");
        else settle(screen, 3s);
        screen.press_key(key);
        EXPECT_TRUE(eventually(screen, "delete question closed", windows(1)));
        // Nothing is awaited here: a deletion would come without a sign, so the page is given
        // until it holds still before the meeting is looked for.
        settle(screen, 3s);
        EXPECT_TRUE(stored_meeting(data)) << "the meeting was deleted";
    }

    run.quit();

    auto meeting = stored_meeting(data);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->notes, "agenda");

    // Nothing outside the data folder; inside it, nothing anyone else may read.
    for (const char* folder : {"xdg-data", "xdg-cache", "xdg-config", "home"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temp / folder))
            ADD_FAILURE() << "written outside the data folder: " << entry.path().string();
    }
    // The session's runtime folder holds only what the desktop's libraries keep for the session
    // (GTK's settings, the bus's service folder, the accessibility bus), nothing of ours.
    for (const auto& entry : std::filesystem::directory_iterator(temp / "runtime")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "dconf" || name == "dbus-1" || name == "at-spi")
            << "written in the runtime folder: " << name;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u)
            << entry.path().string() << " has mode " << std::oct << (info.st_mode & 07777);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "tray" / "quorla-tray.png"));
    // The page's own storage is there: the theme it stored at start.
    ASSERT_TRUE(std::filesystem::is_directory(data / "webview" / "data"));
    EXPECT_TRUE(contains(data / "webview" / "data", "velmo-quint.theme"));
}

}  // namespace
}  // namespace quorla::app

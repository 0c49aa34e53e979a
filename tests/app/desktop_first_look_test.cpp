// What a new user meets in the real window: the guide, the workspace, a failed meeting and the
// delete question, driven with the pointer and the keyboard on a private X display. Everything
// the program and its web engine keep must end up inside the data folder, private to the user.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/desktop_program.h"
#include "data/repository.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::XDisplay;

constexpr char kMeetingId[] = "0b5c7a52-4d7e-4a53-9e43-2f7f4f8f1a10";
constexpr char kFailure[] = "Not enough audio was captured. The file has been retained.";

// Where the interface puts things in a 1120 × 780 window, from the window's top-left corner.
struct Point {
    int x;
    int y;
};
constexpr Point kSetUpAudio{412, 493};
constexpr Point kMicrophoneOnly{477, 460};
constexpr Point kMeetingsNav{99, 139};
constexpr Point kFirstMeeting{420, 165};
constexpr Point kDeleteFirstMeeting{1065, 165};
constexpr Point kNotes{660, 430};

// Waits until the screen has changed and then held still for a moment: the page has answered.
void settle(const XDisplay& display, std::chrono::milliseconds timeout = 20s) {
    auto previous = display.screenshot();
    auto still_since = std::chrono::steady_clock::now();
    auto deadline = still_since + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        auto now = display.screenshot();
        if (!now || !previous) return;
        if (now->rgb != previous->rgb) {
            still_since = std::chrono::steady_clock::now();
            previous = std::move(now);
        } else if (std::chrono::steady_clock::now() - still_since > 600ms) {
            return;
        }
    }
}

void save(const XDisplay& display, const char* name) {
    std::filesystem::create_directories(QUORLA_SCREENSHOT_DIR);
    auto shot = display.screenshot();
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_TRUE(shot->save_png(std::filesystem::path(QUORLA_SCREENSHOT_DIR) / name));
}

// Seeds the data folder as a returning user's: Tiny installed and selected, one failed meeting.
void seed(const std::filesystem::path& data) {
    std::filesystem::create_directories(data / "models");
    std::filesystem::copy_file(std::filesystem::path(QUORLA_FIXTURE_DIR) / "ggml-fixture-tiny.bin",
                               data / "models" / "ggml-tiny.bin");
    auto store = data::Repository::open(data / "velmo_quint.db");
    ASSERT_TRUE(store) << store.error();
    auto settings = (*store)->get_settings();
    ASSERT_TRUE(settings);
    settings->model = data::WhisperModel::Tiny;
    ASSERT_TRUE((*store)->update_settings(*settings));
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

// Off until its pointer positions and the files other libraries write are settled.
TEST(DesktopFirstLook, DISABLED_KeepsEverythingPrivateInTheDataFolderAndAsksBeforeDeleting) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    const std::filesystem::path data = temp / "data";
    const mode_t mask = ::umask(077);
    seed(data);
    ::umask(022);  // a usual desktop session's mask, which the program must not rely on
    auto environment = private_environment(temp, (*display)->name());
    auto session = ChildProcess::start({"/usr/bin/dbus-run-session", "--", QUORLA_BINARY}, environment);
    ::umask(mask);
    ASSERT_TRUE(session) << session.error();
    ChildProcess& program = **session;
    BusSession bus(program);
    const XDisplay& screen = **display;

    auto window = screen.wait_for_window("Quorla", 60s);
    ASSERT_TRUE(window) << program.err();
    auto at = [&](Point p) { return Point{window->x + p.x, window->y + p.y}; };
    auto click = [&](Point p) {
        Point on = at(p);
        screen.click(on.x, on.y);
        settle(screen);
    };
    settle(screen, 60s);

    // The guide: the model is there, so choosing the microphone finishes it.
    click(kSetUpAudio);
    click(kMicrophoneOnly);
    save(screen, "first_look_workspace.png");

    // The failed meeting says what went wrong, once.
    click(kMeetingsNav);
    click(kFirstMeeting);
    save(screen, "first_look_failed_meeting.png");
    click(kNotes);
    screen.type_text("agenda");
    settle(screen);

    // Deleting asks in the application's own box; neither Enter nor Escape deletes.
    click(kMeetingsNav);
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        Point row = at(kFirstMeeting);
        screen.move_pointer(row.x, row.y);
        settle(screen, 2s);
        Point bin = at(kDeleteFirstMeeting);
        screen.click(bin.x, bin.y);
        for (auto until = std::chrono::steady_clock::now() + 20s;
             screen.count_windows("Quorla") < 2 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(screen.count_windows("Quorla"), 2) << "no question was asked";
        settle(screen, 3s);
        if (std::string_view(key) == "Return") save(screen, "first_look_delete_question.png");
        screen.press_key(key);
        for (auto until = std::chrono::steady_clock::now() + 20s;
             screen.count_windows("Quorla") > 1 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(screen.count_windows("Quorla"), 1);
        settle(screen, 3s);
        EXPECT_TRUE(stored_meeting(data)) << "the meeting was deleted";
    }

    pid_t quorla = bus.program();
    ASSERT_GT(quorla, 0);
    ::kill(quorla, SIGTERM);
    auto status = program.wait(20s);
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << program.err();

    auto meeting = stored_meeting(data);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->notes, "agenda");

    // Nothing outside the data folder; inside it, nothing anyone else may read.
    for (const char* folder : {"xdg-data", "xdg-cache", "xdg-config", "home"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temp / folder))
            ADD_FAILURE() << "written outside the data folder: " << entry.path().string();
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        struct stat info{};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u) << entry.path().string() << " has mode " << std::oct << (info.st_mode & 07777);
    }
    // The page's own storage is there: the theme it stored at start.
    ASSERT_TRUE(std::filesystem::is_directory(data / "webview" / "data"));
    EXPECT_TRUE(contains(data / "webview" / "data", "velmo-quint.theme"));
}

}  // namespace
}  // namespace quorla::app

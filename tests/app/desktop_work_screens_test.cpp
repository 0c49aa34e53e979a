// The work screens in the real window over a seeded week: the dashboard with its numbers, the
// action items and the outcomes editor, reached with the pointer on a private X display. One
// screenshot per screen goes to the screenshot folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "app/desktop_program.h"
#include "core/time.h"
#include "data/repository.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::XDisplay;

// Sidebar entries in a 1120 × 780 window, from the window's top-left corner.
struct Point {
    int x;
    int y;
};
constexpr Point kSetUpAudio{412, 493};
constexpr Point kMicrophoneOnly{477, 460};
constexpr Point kActionItemsNav{99, 177};
constexpr Point kOutcomesNav{99, 215};

// Waits until the box around `p` (screen coordinates) is mostly the brand colour of a primary
// button, or the time runs out: the page has drawn that button.
bool wait_for_button(const XDisplay& display, Point p, std::chrono::milliseconds timeout = 60s) {
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
        if (auto shot = display.screenshot(); shot && shot->count(0x23, 0x4f, 0x46, p.x - 40, p.y - 6, 80, 12) > 400) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void save(const XDisplay& display, const char* name) {
    std::filesystem::create_directories(QUORLA_SCREENSHOT_DIR);
    auto shot = display.screenshot();
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_TRUE(shot->save_png(std::filesystem::path(QUORLA_SCREENSHOT_DIR) / name));
}

// A returning user's data folder: Tiny installed, a week of meetings, action items and a draft.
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

    const auto now = std::chrono::system_clock::now();
    const auto day = std::chrono::hours(24);
    struct Seeded {
        const char* id;
        const char* title;
        int days_ago;
        int minutes;
    };
    const Seeded meetings[] = {
        {"0b5c7a52-4d7e-4a53-9e43-2f7f4f8f1a11", "Product planning", 0, 42},
        {"0b5c7a52-4d7e-4a53-9e43-2f7f4f8f1a12", "Design review", 1, 25},
        {"0b5c7a52-4d7e-4a53-9e43-2f7f4f8f1a13", "Customer call", 3, 18},
        {"0b5c7a52-4d7e-4a53-9e43-2f7f4f8f1a14", "Weekly sync", 5, 30},
    };
    for (const auto& m : meetings) {
        auto start = now - m.days_ago * day - std::chrono::hours(1);
        data::Session session{.id = m.id,
                              .title = m.title,
                              .started_at = format_rfc3339(start),
                              .ended_at = format_rfc3339(start + std::chrono::minutes(m.minutes)),
                              .status = "ready"};
        ASSERT_TRUE((*store)->insert_session(session, false));
    }
    const std::string today = local_date(now);
    const std::string yesterday = local_date(now - day);
    const std::string next_week = local_date(now + 7 * day);
    auto item = [&](const char* id, const char* title, std::optional<std::string> owner, std::optional<std::string> due,
                    data::ActionPriority priority, data::ActionItemStatus status) {
        return data::ActionItem{.id = id,
                                .session_id = meetings[0].id,
                                .title = title,
                                .description = std::nullopt,
                                .assigned_to = std::move(owner),
                                .due_date = std::move(due),
                                .priority = priority,
                                .status = status,
                                .created_at = now_rfc3339()};
    };
    std::vector<data::ActionItem> items = {
        item("3a0f5b1e-1111-4c6a-9d7e-000000000001", "Send the revised roadmap", "Lee", yesterday,
             data::ActionPriority::High, data::ActionItemStatus::Pending),
        item("3a0f5b1e-1111-4c6a-9d7e-000000000002", "Book the launch review", std::nullopt, today,
             data::ActionPriority::Medium, data::ActionItemStatus::InProgress),
        item("3a0f5b1e-1111-4c6a-9d7e-000000000003", "Share the research notes", "Dana", next_week,
             data::ActionPriority::Low, data::ActionItemStatus::Pending),
        item("3a0f5b1e-1111-4c6a-9d7e-000000000004", "Confirm the budget", "Lee", std::nullopt,
             data::ActionPriority::Medium, data::ActionItemStatus::Done),
    };
    data::AISummary summary{.id = "5c1d2e3f-2222-4b5a-8c9d-000000000001",
                            .session_id = meetings[0].id,
                            .content = "The team agreed the roadmap and the launch review.",
                            .model_used = "seed",
                            .created_at = now_rfc3339()};
    ASSERT_TRUE((*store)->save_summary_with_items_version(summary, items, {}));
    auto draft = (*store)->create_outcome({.session_id = meetings[0].id,
                                           .action_item_id = items[0].id,
                                           .channel = "email",
                                           .recipient = "lee@example.com",
                                           .subject = "Revised roadmap",
                                           .body = "Hi Lee,\n\nFollowing up on product planning: could you send the "
                                                   "revised roadmap by Friday?\n\nThanks",
                                           .due_date = std::nullopt,
                                           .idempotency_key = std::nullopt});
    ASSERT_TRUE(draft) << draft.error();
}

TEST(DesktopWorkScreens, DashboardActionItemsAndOutcomesDrawInTheWindow) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    const std::filesystem::path data = temp / "data";
    seed(data);
    auto environment = private_environment(temp, (*display)->name());
    auto session = ChildProcess::start({"/usr/bin/dbus-run-session", "--", QUORLA_BINARY}, environment);
    ASSERT_TRUE(session) << session.error();
    ChildProcess& program = **session;
    BusSession bus(program);
    const XDisplay& screen = **display;

    auto window = screen.wait_for_window("Quorla", 60s);
    ASSERT_TRUE(window) << program.err();
    // The pointer rests on the target first, so the page has seen it arrive before the press.
    auto click = [&](Point p) {
        screen.move_pointer(window->x + p.x, window->y + p.y);
        settle(screen, 1s);
        screen.click(window->x + p.x, window->y + p.y);
        settle(screen);
    };
    // A fresh web profile shows the guide; with the model there, choosing the microphone ends it.
    if (!wait_for_button(screen, {window->x + kSetUpAudio.x, window->y + kSetUpAudio.y})) {
        save(screen, "work_not_ready.png");
        FAIL() << "the guide did not draw; see work_not_ready.png\n" << program.err();
    }
    settle(screen, 2s);
    click(kSetUpAudio);
    click(kMicrophoneOnly);
    // Each screen is saved, and each must look different from the one before it.
    std::vector<std::uint8_t> previous;
    auto shoot = [&](const char* name) {
        save(screen, name);
        auto shot = screen.screenshot();
        ASSERT_TRUE(shot) << shot.error();
        EXPECT_NE(shot->rgb, previous) << name << " shows the screen before it";
        previous = std::move(shot->rgb);
    };
    shoot("work_dashboard.png");
    click(kActionItemsNav);
    shoot("work_action_items.png");
    click(kOutcomesNav);
    shoot("work_outcomes.png");

    pid_t quorla = bus.program();
    ASSERT_GT(quorla, 0);
    ::kill(quorla, SIGTERM);
    auto status = program.wait(20s);
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << program.err();
}

}  // namespace
}  // namespace quorla::app

// The work screens in the real window over a seeded week: the dashboard with its numbers, the
// action items and the outcomes editor, reached with the pointer on a private X display. One
// screenshot per screen goes to the screenshot folder.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "app/desktop_program.h"
#include "core/time.h"
#include "data/repository.h"
#include "desktop_support/x_display.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

// Sidebar entries in a 1120 × 780 window, from the window's top-left corner.
constexpr Point kActionItemsNav{99, 177};
// Both points lie in one sidebar column, 38 pixels apart (177 and 215). They are offsets into the
// window, so they hold wherever it stands, but only while the sidebar keeps its order and spacing.
constexpr Point kOutcomesNav{99, 215};

// A returning user's data folder: Tiny installed, a week of meetings, action items and a draft.
void seed(const std::filesystem::path& data) {
    // The common data comes first and this week is added on top of it. ASSERT_TRUE returns from
    // the enclosing function, which is why seed returns void.
    seed_returning_user(data);
    auto store = data::Repository::open(data / "velmo_quint.db");
    ASSERT_TRUE(store) << store.error();

    // Meeting starts and due dates are all reckoned from this one instant, so a run near midnight
    // cannot put them on different sides of the date change. A day here is 24 hours, not a
    // calendar day.
    const auto now = std::chrono::system_clock::now();
    const auto day = std::chrono::hours(24);
    struct Seeded {
        const char* id;
        const char* title;
        int days_ago;
        int minutes;
    };
    // The first entry must stay first: the action items, the summary and the draft are all
    // attached to meetings[0].
    const Seeded meetings[] = {
        {"0b5c7a52-4d7e-4a53-9e43-2f7f4f8f1a11", "Product planning", 0, 42},
        {"0b5c7a52-4d7e-4a53-9e43-2f7f4f8f1a12", "Design review", 1, 25},
        {"0b5c7a52-4d7e-4a53-9e43-2f7f4f8f1a13", "Customer call", 3, 18},
        {"0b5c7a52-4d7e-4a53-9e43-2f7f4f8f1a14", "Weekly sync", 5, 30},
    };
    for (const auto& m : meetings) {
        // The extra hour keeps today's meeting in the past: Product planning, 0 days ago and 42
        // minutes long, starts 60 minutes before now and ends 18 minutes before. At 0 days, a
        // length above 60 would end in the future.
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
    // Together the items show low, medium and high priority, the pending, in-progress and done
    // states, due dates past, present, ahead and absent, and one item without an owner. The draft
    // below is about the first, so its place matters.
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
    // Summary and items go in with one call, and before the draft, because the draft refers to
    // items[0] by its id.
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
    // Locals are destroyed in reverse order, so run goes before the data folder and the display
    // that its program uses.
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    const std::filesystem::path data = temp / "data";
    seed(data);
    auto environment = private_environment(temp, (*display)->name());
    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(run.start(screen, environment));
    const testing::WindowInfo& window = run.window();
    // The pointer rests on the target first, so the page has seen it arrive before the press.
    auto click = [&](Point p, std::string_view name, const ScreenCheck& check) {
        // The point is relative to the window, the pointer to the screen: with the window at (100,
        // 50), the action items entry at (99, 177) is reached at (199, 227). The click below takes
        // the window and the unshifted point.
        screen.move_pointer(window.x + p.x, window.y + p.y);
        settle(screen, 1s);
        // The qualifier is needed: inside this lambda the plain name click means the lambda
        // itself, whose type is not yet known.
        return app::click(screen, window, p, name, check);
    };
    // A fresh web profile shows the guide; with the model there, choosing the microphone ends it.
    ASSERT_TRUE(wait_for_interface(screen, window)) << run.wrapper().err();
    // The button must be drawn before it is clicked. From here each step checks the screen that
    // the next click aims at, and the test ends at the first that fails, since later points mean
    // nothing on a wrong screen.
    ASSERT_TRUE(wait_until(screen, "guide drawn", primary_button_at(window, kSetUpAudio), {.limit = 60s}))
        << run.wrapper().err();
    ASSERT_TRUE(click(kSetUpAudio, "audio choice drawn", audio_choice(window)));
    ASSERT_TRUE(click(kMicrophoneOnlyWithoutSound, "workspace drawn", selected_nav(window, kDashboardNav)));
    ScreenshotSeries series(screen);
    series.shoot("work_dashboard.png", selected_nav(window, kDashboardNav));
    ASSERT_TRUE(click(kActionItemsNav, "action items open", selected_nav(window, kActionItemsNav)));
    series.shoot("work_action_items.png", selected_nav(window, kActionItemsNav));
    ASSERT_TRUE(click(kOutcomesNav, "outcomes open", selected_nav(window, kOutcomesNav)));
    series.shoot("work_outcomes.png", selected_nav(window, kOutcomesNav));

    run.quit();
}

}  // namespace
}  // namespace quorla::app

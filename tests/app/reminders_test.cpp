/*
 * Checks which action items a reminder pass announces, how the notices read and when the loop runs
 * a pass. The fixture fills a real store in a temporary folder with one meeting and five items, a
 * day either side of 10 May 2026, and a fake notifier keeps what was shown. Passes read the time
 * from the fixture's now, so a test moves the clock by assigning to it. A pass remembers what it
 * has announced, so tests either reuse the shared pass to see repeats held back or build a fresh
 * one to start with no memory.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/reminders.h"
#include "app/runtime.h"
#include "core/time.h"
#include "data/repository.h"
#include "platform/fakes/fake_notifier.h"
#include "support/temp_dir.h"

namespace quorla::app::notifications {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// 10 May 2026 at the given local time.
Clock::time_point local_time(int hour, int minute) {
    // std::tm counts years from 1900 and months from 0, so 126 and 4 stand for May 2026.
    std::tm parts{};
    parts.tm_year = 2026 - 1900;
    parts.tm_mon = 4;
    parts.tm_mday = 10;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    // A negative value lets mktime work out whether daylight saving applies. With 0 the result
    // would be an hour off in zones that have summer time in May.
    parts.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&parts));
}

data::ActionItem item(std::string id, std::string title, std::optional<std::string> due,
                      std::optional<std::string> assigned_to = std::nullopt,
                      data::ActionItemStatus status = data::ActionItemStatus::Pending) {
    data::ActionItem i;
    i.id = std::move(id);
    i.session_id = "m1";
    i.title = std::move(title);
    i.due_date = std::move(due);
    i.assigned_to = std::move(assigned_to);
    i.status = status;
    i.created_at = "2026-05-01T10:00:00+00:00";
    return i;
}

class RemindersTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto repository = data::Repository::open(m_dir / "velmo_quint.db");
        ASSERT_TRUE(repository) << repository.error();
        state.repository = std::move(*repository);
        data::Session meeting;
        meeting.id = "m1";
        meeting.title = "Weekly sync";
        meeting.started_at = "2026-05-01T09:00:00+00:00";
        meeting.status = "ready";
        meeting.audio_mode = "both";
        ASSERT_TRUE(state.repository->insert_session(meeting, false));
        // Stepping 24 hours from noon lands on the neighbouring date even if a clock change makes
        // a day 23 or 25 hours long. The three dates are 2026-05-09, 2026-05-10 and 2026-05-11.
        const std::string yesterday = local_date(local_time(12, 0) - 24h);
        const std::string today = local_date(local_time(12, 0));
        const std::string tomorrow = local_date(local_time(12, 0) + 24h);
        // Three of the five can be announced. "late" has an empty assignee rather than a missing
        // one, and markup in its title that must come through as typed. "done" is overdue, so it
        // would show up if finished items were not filtered out, and "undated" has no date to
        // compare.
        std::vector<data::ActionItem> items = {
            item("late", "Send <b>notes</b> & slides", yesterday, ""),
            item("today", "Book the room", today, "Ana"),
            item("soon", "Draft the plan", tomorrow),
            item("done", "Finished", yesterday, "Bo", data::ActionItemStatus::Done),
            item("undated", "Someday", std::nullopt, "Cy"),
        };
        data::AISummary summary{.id = "s1",
                                .session_id = "m1",
                                .content = "x",
                                .model_used = "m",
                                .created_at = "2026-05-01T10:00:00+00:00"};
        ASSERT_TRUE(
            state.repository->save_summary_with_items_version(summary, items, data::SummaryExpectation::unchecked()));
        ASSERT_TRUE(state.repository->set_action_item_archived("done", true));
    }

    void set_timing(std::optional<std::string> timing) {
        // The stored settings are read first and one field is changed, so the save leaves the
        // others as they were.
        auto settings = state.repository->get_settings();
        ASSERT_TRUE(settings) << settings.error();
        settings->reminder_timing = std::move(timing);
        ASSERT_TRUE(state.repository->update_settings(*settings));
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& n : notifier.shown()) out.push_back(n.title);
        return out;
    }

    testing::TempDir m_dir;
    AppState state;
    platform::FakeNotifier notifier;
    // now and notifier are declared before pass, which uses both, so they are built before it and
    // destroyed after it.
    Clock::time_point now = local_time(12, 0);
    ReminderPass pass{notifier, [this] { return now; }};
};

TEST_F(RemindersTest, LeadTimeDecidesWhichItemsAreDue) {
    const std::vector<std::string> overdue_and_today = {"Overdue: Send <b>notes</b> & slides",
                                                        "Due soon: Book the room"};
    auto with_tomorrow = overdue_and_today;
    with_tomorrow.push_back("Due soon: Draft the plan");
    struct Case {
        const char* name;
        std::optional<std::string> timing;
        int hour, minute;
        std::vector<std::string> want;
    };
    // Due dates carry no time of day, so an hour's lead matters only near midnight: 12:00 plus an
    // hour is still 10 May, while 23:30 plus an hour is 00:30 on 11 May and brings in tomorrow's
    // item. An unset or unknown timing acts as "at_due_date".
    const std::vector<Case> cases = {
        {"at due date", "at_due_date", 12, 0, overdue_and_today},
        {"null", std::nullopt, 12, 0, overdue_and_today},
        {"unknown text", "weekly", 12, 0, overdue_and_today},
        {"one day before", "one_day_before", 12, 0, with_tomorrow},
        {"one hour before, midday", "one_hour_before", 12, 0, overdue_and_today},
        {"one hour before, last hour of the day", "one_hour_before", 23, 30, with_tomorrow},
        {"disabled", "disabled", 12, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_timing(c.timing);
        notifier.clear();
        now = local_time(c.hour, c.minute);
        // The shared pass would hold back items announced in an earlier case, so each case gets
        // its own.
        ReminderPass fresh(notifier, [this] { return now; });
        EXPECT_EQ(fresh.run(&state), static_cast<int>(c.want.size()));
        EXPECT_EQ(titles(), c.want);
    }
}

TEST_F(RemindersTest, BodiesNameTheAssigneeOnlyWhenThereIsOne) {
    ASSERT_EQ(pass.run(&state), 2);
    auto shown = notifier.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].body, "Due: " + local_date(now - 24h));
    EXPECT_EQ(shown[1].body, "Assigned to Ana — Due: " + local_date(now));
}

TEST_F(RemindersTest, RemindsOncePerItemAndDayAndRetriesFailures) {
    notifier.fail_with("service gone");
    // A failed notice is not counted and must not be remembered as shown, or the next run would
    // skip it.
    EXPECT_EQ(pass.run(&state), 0);
    notifier.fail_with(std::nullopt);
    EXPECT_EQ(pass.run(&state), 2);  // the failed ones come again
    now += 4h;
    EXPECT_EQ(pass.run(&state), 0);  // same day: nothing twice
    // The clock goes from 16:00 to 04:00 on 11 May. "late" and "today" are now both overdue and
    // "soon" is due, which makes three, and five with the two shown the day before.
    now += 12h;                      // past midnight: a new day
    EXPECT_EQ(pass.run(&state), 3);  // the one due tomorrow is now due today
    EXPECT_EQ(notifier.shown().size(), 5u);

    // A new due date is a new reminder, the same day.
    auto items = state.repository->get_action_items(std::nullopt, std::nullopt);
    ASSERT_TRUE(items);
    for (auto i : *items)
        if (i.id == "late") {
            // The date moves from 9 May to 11 May. The other two were already announced today, so
            // the next run shows this item alone.
            i.due_date = local_date(now);
            ASSERT_TRUE(state.repository->update_action_item(i));
        }
    EXPECT_EQ(pass.run(&state), 1);
}

TEST_F(RemindersTest, SkipsPassesWithoutState) { EXPECT_EQ(pass.run(nullptr), 0); }

TEST_F(RemindersTest, LoopWaitsAnIntervalBeforeEachPass) {
    // The loop has no end of its own, so the fake sleep throws this type to leave it. A type local
    // to the test cannot be mistaken for a real failure.
    struct StopLoop {};
    Runtime runtime{1, 1};
    App app(runtime);
    auto managed = std::make_unique<AppState>();
    managed->repository = state.repository;
    ASSERT_TRUE(app.manage(std::move(managed)));

    std::vector<std::size_t> shown_before_sleep;
    ReminderTiming timing{
        .interval = 900s,
        .now = [this] { return now; },
        .sleep =
            [&](std::chrono::milliseconds interval) {
                EXPECT_EQ(interval, 900s);
                // The loop sleeps before each pass, so the third sleep comes after two passes. The
                // counts read 0 before the first, 2 after it, and still 2 after the second because
                // now has not moved.
                shown_before_sleep.push_back(notifier.shown().size());
                if (shown_before_sleep.size() == 3) throw StopLoop{};
            },
    };
    EXPECT_THROW(start_notification_loop(app, notifier, timing), StopLoop);
    // Nothing before the first interval, two in the first pass, none again the same day.
    EXPECT_EQ(shown_before_sleep, (std::vector<std::size_t>{0, 2, 2}));
    runtime.shutdown();
}

}  // namespace
}  // namespace quorla::app::notifications

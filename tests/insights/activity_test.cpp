/*
 * Checks how activity() turns meetings, action items, the ids of summarized meetings, a day count
 * and today's date into totals, a per-day series, hints and two short lists. The tests first put a
 * fixed time zone in force, then build records with meeting() and item() and compare the results.
 * Passing today as an argument keeps the outcome independent of the clock. Meeting totals are
 * bound to the window, while the recovery, open and overdue counts also take in older records. The
 * two lists are capped: the expectations stop at four recent meetings and five focus actions
 * although more records qualify.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "insights/activity.h"
#include "support/scoped_time_zone.h"

namespace quorla::insights {
namespace {

using namespace std::chrono;
using data::ActionItem;
using data::ActionItemStatus;
using data::Session;

// Local time is UTC+05:30 and today is 10 January 2026 throughout.
constexpr year_month_day kToday{year{2026}, January, day{10}};
// POSIX notation reverses the sign: a negative offset lies east of Greenwich, so this is
// UTC+05:30. The half hour also shows up code that handles only whole-hour offsets.
constexpr const char* kZone = "QST-05:30";

// Defaults to "ready", so a test names a status only where it matters. Pass nullopt as the end for
// a meeting that has none; the timestamps stay text, which lets a test pass an unreadable one.
Session meeting(std::string id, std::string started_at, std::optional<std::string> ended_at,
                std::string status = "ready") {
    Session s;
    s.id = std::move(id);
    s.title = "Meeting " + s.id;
    s.started_at = std::move(started_at);
    s.ended_at = std::move(ended_at);
    s.status = std::move(status);
    return s;
}

// The default creation time is 09:30 local on kToday, so an item falls in a window of any length
// unless the test says otherwise. The default owner keeps it out of the unassigned count.
ActionItem item(std::string id, std::optional<std::string> due, std::optional<std::string> owner = "Ana",
                ActionItemStatus status = ActionItemStatus::Pending, std::string created_at = "2026-01-10T04:00:00Z") {
    ActionItem i;
    i.id = std::move(id);
    i.session_id = "m";
    i.title = "Item " + i.id;
    i.due_date = std::move(due);
    i.assigned_to = std::move(owner);
    i.status = status;
    i.created_at = std::move(created_at);
    return i;
}

// Keeps the order of the records, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> ids(const auto& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

TEST(Activity, CountsMeetingsByTheirLocalStartDate) {
    // Must come before the call to activity(), which needs the zone to assign each start to a
    // local date.
    testing::ScopedTimeZone zone(kZone);
    std::vector<Session> meetings = {
        // 23:30 local yesterday (18:00 UTC) until after midnight: yesterday's, 45 minutes.
        meeting("late", "2026-01-09T18:00:00Z", "2026-01-09T18:45:00Z"),
        // 00:15 local today, although the UTC date is yesterday; 90 s is 1.5 minutes.
        meeting("early", "2026-01-09T18:45:00Z", "2026-01-09T18:46:30.9Z"),
        // The end before the start counts as 0 minutes.
        meeting("backwards", "2026-01-10T05:00:00Z", "2026-01-10T04:00:00Z"),
        // Neither a running recording nor one without an end counts.
        meeting("running", "2026-01-10T06:00:00Z", "2026-01-10T07:00:00Z", "recording"),
        meeting("open", "2026-01-10T03:00:00Z", std::nullopt, "processing"),
        meeting("bad-start", "yesterday", "2026-01-10T07:00:00Z"),
        // The window of 7 days is 4 to 10 January, the previous one 28 December to 3 January.
        meeting("previous", "2026-01-03T23:00:00+05:30", "2026-01-03T23:30:00+05:30", "failed"),
        meeting("previous-first", "2025-12-28T00:00:00+05:30", "2025-12-28T00:06:00+05:30"),
        meeting("too-old", "2025-12-27T23:59:00+05:30", "2025-12-28T00:10:00+05:30", "interrupted"),
        meeting("future", "2026-01-11T10:00:00+05:30", "2026-01-11T11:00:00+05:30"),
    };
    // Of the three summarized ids only "late" is a counted meeting of this window: "previous" lies
    // before it and "running" is still recording. Hence summarized_meetings is 1.
    auto a = activity(meetings, {}, {"late", "previous", "running"}, 7, kToday);

    EXPECT_EQ(a.days, 7u);
    EXPECT_EQ(a.meetings, 3u);
    // 45 for "late", 1.5 for "early" and 0 for "backwards". "early" lasts 90.9 s, so the fraction
    // of a second has to be dropped to give exactly 1.5.
    EXPECT_DOUBLE_EQ(a.minutes, 46.5);
    EXPECT_EQ(a.previous_meetings, 2u);
    // 30 minutes for "previous" and 6 for "previous-first". The failed status of the former does
    // not keep it out of the totals, because it has an end.
    EXPECT_DOUBLE_EQ(a.previous_minutes, 36.0);
    EXPECT_EQ(a.summarized_meetings, 1u);
    // "previous" (failed) and "too-old" (interrupted). The latter starts before both windows, so
    // this count must not be limited to either.
    EXPECT_EQ(a.recovery_count, 2u);
    // Oldest day first, with an entry for days without meetings too. The last day holds "early"
    // and "backwards", which adds a meeting but no minutes.
    const std::vector<ActivityDay> daily = {
        {"2026-01-04", 0, 0.0}, {"2026-01-05", 0, 0.0},  {"2026-01-06", 0, 0.0}, {"2026-01-07", 0, 0.0},
        {"2026-01-08", 0, 0.0}, {"2026-01-09", 1, 45.0}, {"2026-01-10", 2, 1.5},
    };
    EXPECT_EQ(a.daily, daily);
    // Every meeting may be recent, running ones and the undated included, latest start text first.
    EXPECT_EQ(ids(a.recent_meetings), (std::vector<std::string>{"bad-start", "future", "running", "backwards"}));
}

TEST(Activity, ClampsTheWindowToOneToNinetyDays) {
    testing::ScopedTimeZone zone(kZone);
    struct Case {
        std::uint32_t asked;
        std::uint32_t used;
        const char* first;
    };
    // The window includes today, so 90 days reach back 89: 10 days of January, 31 of December, 30
    // of November and 19 of October, starting on the 13th.
    const Case cases[] = {{0, 1, "2026-01-10"}, {1, 1, "2026-01-10"}, {90, 90, "2025-10-13"}, {1000, 90, "2025-10-13"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        auto a = activity({}, {}, {}, c.asked, kToday);
        EXPECT_EQ(a.days, c.used);
        // Has to be an ASSERT: front() and back() below are undefined on an empty vector.
        ASSERT_EQ(a.daily.size(), c.used);
        EXPECT_EQ(a.daily.front().date, c.first);
        EXPECT_EQ(a.daily.back().date, "2026-01-10");
    }
}

TEST(Activity, WeighsOpenActionItems) {
    testing::ScopedTimeZone zone(kZone);
    // item() has no parameter for the archived flag, so it is set afterwards. Archiving does not
    // close an item: this one is expected among the open, overdue and focus actions.
    auto archived = item("archived-open", "2026-01-09", "Bo");
    archived.archived = true;
    std::vector<ActionItem> items = {
        item("today", "2026-01-10"),
        item("yesterday", "2026-01-09", "  "),
        item("soon", "soon", std::nullopt),
        item("later", "2026-01-05", "Cy", ActionItemStatus::InProgress, "2026-01-01T00:00:00Z"),
        item("undated", std::nullopt, "\xe2\x80\x83"),  // an em space alone is no owner
        item("earlier", "2026-01-03", "Di", ActionItemStatus::Pending, "2026-01-02T00:00:00Z"),
        item("done", "2026-01-01", std::nullopt, ActionItemStatus::Done, "2026-01-09T20:00:00Z"),
        item("done-old", "2026-01-01", "Ed", ActionItemStatus::Done, "2025-12-01T00:00:00Z"),
        archived,
    };
    auto a = activity({}, items, {}, 7, kToday);

    // Nine items less the two that are done; one in progress is as open as a pending one.
    EXPECT_EQ(a.open_actions, 7u);
    // Due yesterday (twice, one archived) and 5 and 3 January; not today, not "soon".
    EXPECT_EQ(a.overdue_actions, 4u);
    // "yesterday" (two spaces), "soon" (no owner) and "undated" (an em space). "done" has no owner
    // either, but a finished item needs none.
    EXPECT_EQ(a.unassigned_actions, 3u);
    // Created in the window: all but the two made on 1 and 2 January and the old done one.
    EXPECT_EQ(a.actions_created, 6u);
    // Only "done" counts: it was created at 01:30 local on 10 January, "done-old" in December. The
    // creation time is the only timestamp item() sets, so that is what places a completed item in
    // the window.
    EXPECT_EQ(a.actions_completed, 1u);
    // By due text, then creation; equal keys keep their order.
    EXPECT_EQ(ids(a.focus_actions),
              (std::vector<std::string>{"earlier", "later", "yesterday", "archived-open", "today"}));
    // An absent due date sorts as the text "9999": after every date, before "soon".
    auto b =
        activity({}, {item("b", std::nullopt), item("a", "soon"), item("c", std::nullopt), item("d", "2026-01-20")}, {},
                 7, kToday);
    EXPECT_EQ(ids(b.focus_actions), (std::vector<std::string>{"d", "b", "c", "a"}));
}

TEST(Activity, HintsInTheirOrderWithTheirPlurals) {
    testing::ScopedTimeZone zone(kZone);
    const auto ready = [](std::string id) { return meeting(id, "2026-01-10T04:00:00Z", "2026-01-10T05:00:00Z"); };
    // Joins only kind and title, which is enough to check order and plurals; the detail texts and
    // targets are compared once, further down.
    auto titles = [](const Activity& a) {
        std::vector<std::string> out;
        for (const auto& i : a.insights) out.push_back(i.kind + ": " + i.title);
        return out;
    };
    using Titles = std::vector<std::string>;

    // The single item is both overdue and without an owner, so it raises two hints. "f" has no end
    // and starts before the window, so it raises the recovery hint without adding to the meetings
    // that lack a summary.
    auto one = activity({ready("a"), meeting("f", "2026-01-01T00:00:00Z", std::nullopt, "failed")},
                        {item("late", "2026-01-01", "")}, {}, 7, kToday);
    EXPECT_EQ(titles(one),
              (Titles{"attention: 1 overdue follow-up", "ownership: 1 action needs an owner",
                      "recovery: 1 recording needs attention", "context: 1 meeting without an AI summary"}));
    // The start "x" cannot be read as a time, yet both recordings count for recovery, which
    // depends on the status alone. The plural changes the verb as well as the noun: "needs"
    // becomes "need".
    auto two =
        activity({ready("a"), ready("b"), meeting("f", "x", std::nullopt, "failed"),
                  meeting("i", "x", std::nullopt, "interrupted")},
                 {item("l1", "2026-01-01", std::nullopt), item("l2", "2026-01-09", std::nullopt)}, {}, 7, kToday);
    EXPECT_EQ(titles(two),
              (Titles{"attention: 2 overdue follow-ups", "ownership: 2 actions need an owner",
                      "recovery: 2 recordings need attention", "context: 2 meetings without an AI summary"}));

    // The target follows the subject of the hint: "action-items" for the two about actions,
    // "sessions" for the two about meetings.
    const std::vector<ActivityInsight> details = {
        {"attention", "1 overdue follow-up",
         "Review outstanding commitments and confirm the next step with their owners.", "action-items"},
        {"ownership", "1 action needs an owner", "An explicit owner makes a meeting decision easier to carry forward.",
         "action-items"},
        {"recovery", "1 recording needs attention",
         "Open the meeting to retry retained audio or review the capture error.", "sessions"},
        {"context", "1 meeting without an AI summary",
         "Your notes and transcript remain available. Add a summary when it would help.", "sessions"},
    };
    EXPECT_EQ(one.insights, details);

    // With no records at all, the one hint is an invitation to begin, under the same kind "clear"
    // as the all-done message below.
    auto empty = activity({}, {}, {}, 30, kToday);
    EXPECT_EQ(empty.insights,
              (std::vector<ActivityInsight>{{"clear", "Start with one conversation",
                                             "Record a meeting to build a picture of your activity and follow-through.",
                                             "sessions"}}));
    // Each condition is just met: the meeting has its summary, and the item has an owner and is
    // due today, which is not yet overdue.
    auto clear = activity({ready("a")}, {item("ok", "2026-01-10")}, {"a"}, 30, kToday);
    EXPECT_EQ(clear.insights,
              (std::vector<ActivityInsight>{
                  {"clear", "No overdue or unassigned actions",
                   "This reflects the actions recorded here, rather than a measure of productivity.", "sessions"}}));
    // A meeting outside the window needs no summary to be clear.
    auto old = activity({meeting("o", "2025-01-01T00:00:00Z", "2025-01-01T01:00:00Z")}, {}, {}, 30, kToday);
    // The window is empty here too, but the year-old meeting is enough to replace the invitation
    // to begin.
    EXPECT_EQ(old.insights.at(0).title, "No overdue or unassigned actions");
}

TEST(Activity, WritesItsJsonInKeyOrder) {
    testing::ScopedTimeZone zone(kZone);
    // 30 seconds give 0.5 minutes, and the item without a due date is open but not overdue.
    auto a = activity({meeting("m", "2026-01-10T04:00:00Z", "2026-01-10T04:00:30Z")}, {item("i", std::nullopt)}, {"m"},
                      1, kToday);
    // Comparing text rather than parsed values fixes the key order and the number format: zero
    // minutes appear as 0.0, zero counts as 0. The two records are serialized by the same code as
    // the result, so only their place is checked here, not their own fields.
    EXPECT_EQ(to_compact_json(Json(a)),
              R"({"days":1,"meetings":1,"minutes":0.5,"previous_meetings":0,"previous_minutes":0.0,)"
              R"("actions_created":1,"actions_completed":0,"open_actions":1,"overdue_actions":0,)"
              R"("unassigned_actions":0,"recovery_count":0,"summarized_meetings":1,)"
              R"("daily":[{"date":"2026-01-10","meetings":1,"minutes":0.5}],)"
              R"("insights":[{"kind":"clear","title":"No overdue or unassigned actions",)"
              R"("detail":"This reflects the actions recorded here, rather than a measure of productivity.",)"
              R"("target":"sessions"}],"recent_meetings":[)" +
                  to_compact_json(Json(a.recent_meetings.at(0))) + "],\"focus_actions\":[" +
                  to_compact_json(Json(a.focus_actions.at(0))) + "]}");
}

}  // namespace
}  // namespace quorla::insights

// get_activity over the whole store through the real dispatcher.
#include <gtest/gtest.h>

#include <random>

#include <fmt/core.h>

#include "app/store_commands_fixture.h"
#include "core/time.h"
#include "insights/activity.h"
#include "support/scoped_time_zone.h"

namespace quorla::app {
namespace {

using testing::StoreCommands;

TEST_F(StoreCommands, GetActivityCountsEveryMeetingOfTheWindow) {
    // m1 is from March 2026; one more meeting started an hour ago.
    add_meeting("recent", format_rfc3339(std::chrono::system_clock::now() - std::chrono::hours(1)));
    auto activity = ok("get_activity", Json::object({{"days", 7}}));
    EXPECT_EQ(activity["days"], 7);
    EXPECT_EQ(activity["daily"].size(), 7u);
    EXPECT_EQ(activity["recent_meetings"].size(), 2u);
    // The window is clamped rather than refused.
    EXPECT_EQ(ok("get_activity", Json::object({{"days", 0}}))["days"], 1);
    EXPECT_EQ(ok("get_activity", Json::object({{"days", 4000000000LL}}))["days"], 90);
    for (const Json& days : {Json(-1), Json(4294967296LL), Json(7.5), Json("7"), Json(nullptr)}) {
        SCOPED_TRACE(days.dump());
        EXPECT_NE(refused("get_activity", Json::object({{"days", days}})).find("days"), std::string::npos);
    }
}

// `instant` written as RFC 3339 in the offset of `offset_minutes` (whole seconds).
std::string written(SystemTime instant, int offset_minutes) {
    using namespace std::chrono;
    const auto local = floor<seconds>(instant) + minutes(offset_minutes);
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss time{local - day};
    const int offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), time.hours().count(), time.minutes().count(), time.seconds().count(),
                       offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

// The command reads only the rows of its windows; its answer must be the one computed over
// every meeting and item of the store. Meetings and items lie on both sides of each window's
// edges, written in offsets up to almost a day either way, in local zones far from UTC; with
// every status, unreadable times, summaries in both layouts and none, and open, done and
// archived items.
TEST_F(StoreCommands, GetActivityFromItsWindowsEqualsTheFiguresOverEveryRow) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    std::mt19937 random(88);
    constexpr int kOffsets[] = {0, 330, -600, 1425, -1425, 840, -720};
    constexpr const char* kStatuses[] = {"ready", "ready", "ready", "recording", "processing", "failed", "interrupted"};
    std::string sql = "BEGIN;";
    for (int i = 0; i < 600; ++i) {
        // Every few minutes from 200 days ago to two days ahead, each instant once.
        const auto started = now - minutes(i * 487 + 7) + hours(48);
        const int offset = kOffsets[random() % std::size(kOffsets)];
        std::string start = written(started, offset);
        if (i % 97 == 5) start = "soon";
        if (i % 89 == 3) start = start.substr(0, 10) + "x" + start.substr(11);
        const long long length = static_cast<long long>(random() % 7200) - 600;  // some end before they start
        const std::string end =
            i % 13 == 0 ? "NULL"
                        : "'" + written(started + seconds(length), kOffsets[random() % std::size(kOffsets)]) + "'";
        const std::string id = fmt::format("meeting-{:03}", i);
        sql +=
            fmt::format("INSERT INTO sessions(id,title,started_at,ended_at,status) VALUES('{}','M {}','{}',{},'{}');",
                        id, i, start, end, kStatuses[random() % std::size(kStatuses)]);
        if (i % 3 == 0)
            sql += fmt::format(
                "INSERT INTO ai_summaries(id,session_id,summary,model_used,created_at,content) "
                "VALUES('{0}-s','{0}','{1}','m','t',{2});",
                id, i % 9 == 0 ? "" : "Older layout", i % 6 == 0 ? "'## Summary'" : "NULL");
        if (i % 2 == 0) {
            const auto created = now - minutes(i * 251 + 3) + hours(30);
            constexpr const char* kItemStatuses[] = {"pending", "in_progress", "done", "done", "other"};
            const char* status = kItemStatuses[random() % std::size(kItemStatuses)];
            const std::string due = i % 5 == 0 ? "NULL"
                                    : i % 7 == 0
                                        ? "'soon'"
                                        : "'" + written(now - hours(i * 5) + hours(400), 0).substr(0, 10) + "'";
            constexpr const char* kOwners[] = {"NULL", "''", "'  '", "'Ana'"};
            sql += fmt::format(
                "INSERT INTO action_items(id,session_id,title,assigned_to,due_date,status,created_at,archived) "
                "VALUES('{0}-a','{0}','Item {1}',{2},{3},'{4}','{5}',{6});",
                id, i, kOwners[random() % std::size(kOwners)], due, status,
                written(created, kOffsets[random() % std::size(kOffsets)]),
                std::string_view(status) == "done" && i % 4 == 0 ? 1 : 0);
        }
    }
    raw_sql(sql + "COMMIT;");

    for (const char* zone : {"QST-13:45", "QST+11:30", "UTC0"}) {
        quorla::testing::ScopedTimeZone local(zone);
        const auto today = local_day(system_clock::now());
        ASSERT_TRUE(today);
        auto meetings = store().get_sessions();
        auto items = store().get_action_items(std::nullopt, std::nullopt);
        auto summarized = store().summarized_ids();
        ASSERT_TRUE(meetings && items && summarized);
        for (std::uint32_t days : {0u, 1u, 7u, 30u, 90u, 1000u}) {
            SCOPED_TRACE(fmt::format("{} days in {}", days, zone));
            const Json expected = insights::activity(*meetings, *items, *summarized, days, *today);
            EXPECT_EQ(ok("get_activity", Json::object({{"days", days}})), expected);
            EXPECT_GT(expected["meetings"].get<int>() + expected["previous_meetings"].get<int>(), 0);
        }
    }
}

}  // namespace
}  // namespace quorla::app

// get_activity over the whole store through the real dispatcher.
#include <gtest/gtest.h>

#include "app/store_commands_fixture.h"
#include "core/time.h"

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

}  // namespace
}  // namespace quorla::app

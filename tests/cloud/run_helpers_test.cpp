// The pure pieces of a cloud summary run: the suggested title's clean-up, the local start
// label, and the merged items as they are saved.
#include <gtest/gtest.h>

#include "cloud/run.h"
#include "support/scoped_time_zone.h"

namespace quorla::cloud {
namespace {

TEST(CloudRun, SuggestedTitles) {
    struct Case {
        std::optional<std::string> given;
        std::optional<std::string> want;
    };
    // Outer white space goes first, inner runs become one space, then trailing punctuation is
    // removed. That order explains "Plan . ": trimming gives "Plan .", and dropping the full stop
    // leaves "Plan ". A title with nothing left becomes no title. The last case has 81 characters
    // and loses one.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"  Launch \t review.  ", "Launch review"},
        {"Plan:;-_,.", "Plan"},
        {"Plan . ", "Plan "},  // white space uncovered by the removal stays
        {"...", std::nullopt},
        {" \u2003 ", std::nullopt},
        {"Caf\u00e9\u2028Plan", "Caf\u00e9 Plan"},
        {std::string(79, 'a') + "\u00e9\u00e9", std::string(79, 'a') + "\u00e9"},  // 80 characters, not bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.value_or("(none)"));
        EXPECT_EQ(sanitize_session_title(c.given), c.want);
    }
}

TEST(CloudRun, StartLabelIsLocalTime) {
    // POSIX zone strings count westward, so this one is 5:30 ahead of UTC: 20:45 becomes 02:15 the
    // next day.
    testing::ScopedTimeZone zone("QST-05:30");
    EXPECT_EQ(format_session_datetime_label("2026-03-02T20:45:10Z"), "2026-03-03 02:15");
    // The offset in the text is applied first: 20:45 at -01:00 is 21:45 UTC, hence 03:15 local.
    EXPECT_EQ(format_session_datetime_label("2026-03-02T20:45:10-01:00"), "2026-03-03 03:15");
    // Unreadable input still yields a label of the usual 16 characters; which time it shows is not
    // checked.
    EXPECT_EQ(format_session_datetime_label("not a time").size(), std::string("2026-03-03 02:15").size());
}

TEST(CloudRun, ItemsAsTheyAreSaved) {
    const std::vector<data::ExtractedActionItem> merged = {
        {"  Ship ", " desc ", " Ana ", "2026-02-28", "high"},
        {"Leap", std::nullopt, std::nullopt, "2026-02-29", "low"},
        {"Month", std::nullopt, std::nullopt, "2026-13-01", "High"},
        {"Words", std::nullopt, std::nullopt, "next Friday", "LOW"},
        {"Tail", std::nullopt, std::nullopt, "2026-03-01x", "medium"},
        {" \t", std::nullopt, std::nullopt, std::nullopt, "high"},
    };
    const auto items = extracted_action_items(merged, "m1", "2026-03-02T10:00:00+00:00");
    // Six go in and five come out, because a title of nothing but white space drops its item.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].title, "Ship");
    // Only the title is trimmed; description and assignee keep their spaces.
    EXPECT_EQ(items[0].description, " desc ");
    EXPECT_EQ(items[0].assigned_to, " Ana ");
    EXPECT_EQ(items[0].due_date, "2026-02-28");
    EXPECT_EQ(items[0].priority, data::ActionPriority::High);
    EXPECT_EQ(items[0].status, data::ActionItemStatus::Pending);
    EXPECT_EQ(items[0].created_at, "2026-03-02T10:00:00+00:00");
    EXPECT_EQ(items[0].session_id, "m1");
    EXPECT_EQ(items[0].id.size(), 36u);
    EXPECT_NE(items[0].id, items[1].id);
    const std::optional<std::string> none;
    EXPECT_EQ(items[1].due_date, none);  // 2026 is no leap year
    EXPECT_EQ(items[1].priority, data::ActionPriority::Low);
    EXPECT_EQ(items[2].due_date, none);
    EXPECT_EQ(items[2].priority, data::ActionPriority::Medium);
    EXPECT_EQ(items[3].due_date, none);
    // Priorities match in lower case only, so "LOW" falls back to Medium just as "High" did.
    EXPECT_EQ(items[3].priority, data::ActionPriority::Medium);
    // The whole text must be a date; a valid one with a trailing character is dropped.
    EXPECT_EQ(items[4].due_date, none);
}

}  // namespace
}  // namespace quorla::cloud

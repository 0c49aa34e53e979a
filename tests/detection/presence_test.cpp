// Presence over passes, and how long dismissals last.
#include <gtest/gtest.h>

#include "detection/meeting_detector.h"
#include "platform/fakes/fake_clock.h"

namespace quorla::detection {
namespace {

using namespace std::chrono_literals;

TEST(Presence, GapsOfOneOrTwoPassesEndNothingAndFifteenWholeSecondsEndTheMeeting) {
    platform::FakeClock clock;
    NameSet present;
    MissingSince missing;
    // The clock moves before the pass runs, so each duration is the gap since the previous pass.
    auto pass = [&](NameSet seen, std::chrono::milliseconds advance) {
        clock.advance(advance);
        return update_presence(present, missing, std::move(seen), clock.monotonic_now());
    };
    EXPECT_TRUE(pass({"Zoom"}, 0ms).empty());
    EXPECT_TRUE(pass({}, 5s).empty());  // missing since here
    EXPECT_TRUE(pass({}, 5s).empty());
    EXPECT_TRUE(pass({"Zoom"}, 5s).empty());  // back: the clock restarts
    // A leftover record from 5 s would make the next absence, at 20 s, already 15 s old and end
    // the meeting at once.
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(present, NameSet{"Zoom"});

    EXPECT_TRUE(pass({}, 5s).empty());
    // Absence counts from the first pass without the name (20 s here), not from the last sighting
    // at 15 s.
    EXPECT_TRUE(pass({}, 14999ms).empty());  // 14.999 s: still 14 whole seconds
    EXPECT_EQ(present, NameSet{"Zoom"});
    EXPECT_EQ(pass({}, 1ms), std::vector<std::string>{"Zoom"});
    EXPECT_TRUE(present.empty());
    EXPECT_TRUE(missing.empty());
}

TEST(Presence, OneEndsWhileAnotherStays) {
    platform::FakeClock clock;
    NameSet present;
    MissingSince missing;
    update_presence(present, missing, {"Zoom", "Webex"}, clock.monotonic_now());
    clock.advance(1s);
    update_presence(present, missing, {"Webex"}, clock.monotonic_now());
    // Zoom went missing at 1 s, so this pass at 16 s finds exactly 15 whole seconds. Webex was
    // seen each time and has no such record.
    clock.advance(15s);
    EXPECT_EQ(update_presence(present, missing, {"Webex", "Google Meet"}, clock.monotonic_now()),
              std::vector<std::string>{"Zoom"});
    EXPECT_EQ(present, (NameSet{"Webex", "Google Meet"}));
}

TEST(Cooldown, LastsUntilEighteenHundredWholeSecondsAndPrunes) {
    platform::FakeClock clock;
    Dismissals dismissals;
    const auto dismissed_at = clock.monotonic_now();
    dismissals.at["Zoom"] = dismissed_at;
    EXPECT_TRUE(is_in_cooldown(dismissals, "Zoom", dismissed_at + 1799s));
    // Part seconds are dropped: 1799.999 s counts as 1799.
    EXPECT_TRUE(is_in_cooldown(dismissals, "Zoom", dismissed_at + 1799999ms));
    // Names match by exact case, and a miss leaves the stored entry alone.
    EXPECT_FALSE(is_in_cooldown(dismissals, "zoom", dismissed_at));
    // Asked last, because this expired query erases the entry.
    EXPECT_FALSE(is_in_cooldown(dismissals, "Zoom", dismissed_at + 1800s));
    EXPECT_TRUE(dismissals.at.empty());  // pruned
}

}  // namespace
}  // namespace quorla::detection

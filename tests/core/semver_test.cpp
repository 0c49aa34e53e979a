/*
 * Checks which texts parse as a semantic version and how parsed versions rank. The ordering test
 * feeds parse_semver results to compare_precedence, so it relies on the parsing shown first.
 */
#include <gtest/gtest.h>

#include "core/semver.h"

namespace quorla {
namespace {

TEST(SemVer, ParsesOnlyStrictVersions) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Leading zeros are refused in the core numbers and in numeric pre-release parts, yet 0 itself
    // is fine. The last row has a number too large for 64 bits, which must fail rather than wrap.
    constexpr Case kCases[] = {
        {"0.1.3", true},
        {"1.0.0-alpha.1", true},
        {"1.0.0-0.3.7", true},
        {"1.0.0-x-y-z.--", true},
        {"1.0.0+20130313", true},
        {"1.0.0-rc.1+build.5", true},
        {"v0.1.4", false},
        {"0.1", false},
        {"0.1.4.5", false},
        {" 0.1.4", false},
        {"0.1.4 ", false},
        {"01.1.4", false},
        {"0.1.4-01", false},
        {"0.1.4-", false},
        {"0.1.4+", false},
        {"0.1.4-a..b", false},
        {"0.1.4-a_b", false},
        {"", false},
        {"99999999999999999999.0.0", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_semver(c.text).has_value(), c.valid);
    }
}

TEST(SemVer, PrecedenceFollowsTheStandardsChain) {
    // The example chain of Semantic Versioning 2.0.0, each lower than the next.
    constexpr const char* kChain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                      "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                      "1.1.0",       "2.0.0",         "10.0.0"};
    // Compares neighbours in both directions. "beta.2" before "beta.11" shows that numeric parts
    // rank as numbers, since as text 11 would come first.
    for (std::size_t i = 0; i + 1 < std::size(kChain); ++i) {
        SCOPED_TRACE(kChain[i]);
        auto lower = parse_semver(kChain[i]);
        auto higher = parse_semver(kChain[i + 1]);
        ASSERT_TRUE(lower && higher);
        EXPECT_TRUE(compare_precedence(*lower, *higher) < 0);
        EXPECT_TRUE(compare_precedence(*higher, *lower) > 0);
    }
    // Build metadata after the plus sign does not affect precedence.
    EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

}  // namespace
}  // namespace quorla

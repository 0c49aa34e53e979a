/*
 * Covers time texts, local dates, identifiers and hashes, and the layout of log lines. Instants
 * are built from fixed calendar values, so the results do not depend on the clock. Two tests
 * change settings of the whole process, the time zone and NO_COLOR, and so must not run beside
 * other threads that read the environment.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <date/date.h>

#include "core/ids.h"
#include "core/log.h"
#include "core/time.h"
#include "support/scoped_time_zone.h"

namespace quorla {
namespace {

using namespace std::chrono;

TEST(Rfc3339, WritesUtcWithPlusZeroOffset) {
    auto base = date::sys_days{date::year{2026} / 1 / 31} + hours{9} + minutes{5} + seconds{7};
    struct Case {
        SystemTime instant;
        const char* want;
    };
    // The fraction takes as few groups of three digits as hold it exactly: none, 3, 6 or 9. So 120
    // ms is written .120 and one nanosecond .000000001. The cast brings each sum to the clock's
    // own resolution.
    const Case cases[] = {
        {time_point_cast<system_clock::duration>(base), "2026-01-31T09:05:07+00:00"},
        {time_point_cast<system_clock::duration>(base + milliseconds{120}), "2026-01-31T09:05:07.120+00:00"},
        {time_point_cast<system_clock::duration>(base + microseconds{123456}), "2026-01-31T09:05:07.123456+00:00"},
        {time_point_cast<system_clock::duration>(base + nanoseconds{1}), "2026-01-31T09:05:07.000000001+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.instant), c.want);
        // Reading the text back must give the same instant, so no digits are lost in writing.
        EXPECT_EQ(parse_rfc3339(c.want), c.instant) << c.want;
    }
}

TEST(Rfc3339, ReadsOffsetsAndRefusesMalformedText) {
    auto utc = parse_rfc3339("2026-01-31T09:05:07Z");
    ASSERT_TRUE(utc);
    // The offset is subtracted to reach UTC: 11:05:07 less 2:00 and 04:35:07 plus 4:30 are both
    // 09:05:07.
    EXPECT_EQ(parse_rfc3339("2026-01-31T11:05:07+02:00"), utc);
    EXPECT_EQ(parse_rfc3339("2026-01-31T04:35:07-04:30"), utc);
    EXPECT_EQ(unix_seconds(*utc), 1769850307);
    EXPECT_EQ(format_utc_date(*utc), "2026-01-31");
    // Among the refused texts are a day that does not exist, a missing offset, a point without
    // digits, an offset without its colon and text after the end.
    for (const char* bad : {"", "2026-01-31", "2026-02-30T00:00:00Z", "2026-01-31T09:05:07", "2026-01-31T09:05:07.Z",
                            "2026-01-31T09:05:07+0200", "2026-01-31T09:05:07Z junk"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(LocalDate, TakesTheDateInTheLocalZone) {
    // In this POSIX notation the sign is reversed: -05:30 means local time is 5 hours 30 minutes
    // ahead of UTC.
    testing::ScopedTimeZone zone("QST-05:30");
    struct Case {
        const char* instant;
        const char* want;
    };
    // Local midnight falls at 18:30 UTC, so the first two rows sit one second apart on either side
    // of it. The offset in the text only fixes the instant: midnight at -05:00 is 05:00 UTC, or
    // 10:30 local on the 10th.
    const Case cases[] = {
        {"2026-01-09T18:29:59Z", "2026-01-09"},
        {"2026-01-09T18:30:00Z", "2026-01-10"},
        {"2026-01-10T23:59:59+05:30", "2026-01-10"},
        {"2026-01-10T00:00:00-05:00", "2026-01-10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instant);
        auto instant = parse_rfc3339(c.instant);
        ASSERT_TRUE(instant);
        EXPECT_EQ(local_date(*instant), c.want);
        auto day = local_day(*instant);
        ASSERT_TRUE(day);
        EXPECT_EQ(format_date(*day), c.want);
    }
}

TEST(Identifiers, UuidV4AndSha256AreLowerCase) {
    // The fixed 4 is the version digit, and [89ab] is the variant digit of a random UUID.
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);

    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Feeding the text in pieces must give the same digest as hashing it at once.
    Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(pieces.finish(), sha256_hex("abc"));
}

TEST(LogLine, HasTheFixedLayout) {
    auto when = time_point_cast<system_clock::duration>(date::sys_days{date::year{2026} / 1 / 31} + hours{9} +
                                                        minutes{5} + seconds{7} + microseconds{123456});
    // The level is padded on the left to five characters and the thread number to at least two
    // digits, so 1 becomes 01 while 123 stays whole.
    EXPECT_EQ(
        log::format_line(log::Level::Info, "Recording started", {{"session_id", "abc"}, {"n", "2"}}, when, 1, false),
        "2026-01-31T09:05:07.123456Z  INFO ThreadId(01) Recording started session_id=abc n=2");
    EXPECT_EQ(log::format_line(log::Level::Error, "boom", {}, when, 123, false),
              "2026-01-31T09:05:07.123456Z ERROR ThreadId(123) boom");
    // With colour on, the padding space before WARN lies inside the colour codes.
    EXPECT_EQ(log::format_line(log::Level::Warn, "w", {}, when, 7, true),
              "\x1b[2m2026-01-31T09:05:07.123456Z\x1b[0m \x1b[33m WARN\x1b[0m ThreadId(07) w");
}

TEST(LogLine, ColourFollowsNoColor) {
    unsetenv("NO_COLOR");
    EXPECT_TRUE(log::colour_enabled());
    // An empty NO_COLOR counts as not set, so colour stays on.
    setenv("NO_COLOR", "", 1);
    EXPECT_TRUE(log::colour_enabled());
    setenv("NO_COLOR", "1", 1);
    EXPECT_FALSE(log::colour_enabled());
    unsetenv("NO_COLOR");
}

}  // namespace
}  // namespace quorla

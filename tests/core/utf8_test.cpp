#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.h"

namespace quorla::utf8 {
namespace {

TEST(Utf8, DecodeAcceptsOnlyValidSequences) {
    struct Case {
        std::string_view bytes;
        char32_t value;
        std::size_t length;  // 0: not UTF-8
    };
    using namespace std::string_view_literals;
    const Case kCases[] = {
        {"a"sv, U'a', 1},
        {"\xC3\xA9"sv, 0xE9, 2},
        {"\xE2\x82\xAC"sv, 0x20AC, 3},
        {"\xF0\x9F\x98\x80"sv, 0x1F600, 4},
        {"\xC0\xA0"sv, 0, 0},          // overlong space
        {"\xE0\x80\xA0"sv, 0, 0},      // overlong space
        {"\xED\xA0\x80"sv, 0, 0},      // surrogate
        {"\xF4\x90\x80\x80"sv, 0, 0},  // past U+10FFFF
        {"\xE2\x82"sv, 0, 0},          // cut short
        {"\x80"sv, 0, 0},              // continuation byte alone
        {"\xFF"sv, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        const auto decoded = decode(c.bytes, 0);
        ASSERT_EQ(decoded.has_value(), c.length != 0);
        if (decoded) {
            EXPECT_EQ(decoded->value, c.value);
            EXPECT_EQ(decoded->length, c.length);
        }
    }
    EXPECT_TRUE(validate("caf\xC3\xA9 \xE2\x82\xAC"));
    EXPECT_EQ(validate("ab\xC3\xA9\xC0\xA0").error(), "invalid UTF-8 at byte 4");
}

TEST(Utf8, LenientReadingsNeverFail) {
    struct Case {
        std::string_view bytes;
        char32_t value;
        std::size_t next;
        char32_t loose_value;
        std::size_t loose_next;
    };
    using namespace std::string_view_literals;
    const Case kCases[] = {
        {"\xE2\x82\xAC"sv, 0x20AC, 3, 0x20AC, 3},
        {"\xE2\x82x"sv, 0xFFFD, 1, 0xFFFD, 1},  // cut short: only the lead byte is taken
        {"\xE0\x80\xA0"sv, 0x20, 3, 0x20, 3},   // overlong three-byte form decodes
        {"\xC1\x81"sv, 0xFFFD, 1, U'A', 2},     // 0xC0/0xC1 leads: only the loose reading decodes
        {"\xF8\x80"sv, 0xFFFD, 1, 0xFFFD, 1},
        {"\x80"sv, 0xFFFD, 1, 0xFFFD, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        std::size_t i = 0;
        EXPECT_EQ(next_code_point(c.bytes, i), c.value);
        EXPECT_EQ(i, c.next);
        i = 0;
        EXPECT_EQ(next_code_point_loose(c.bytes, i), c.loose_value);
        EXPECT_EQ(i, c.loose_next);
    }
}

// The three readings disagree only on bytes that are not UTF-8; each caller keeps its own.
TEST(Utf8, TrimAndBlankFollowTheirReading) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
        std::string_view trimmed_lenient;
        bool blank;
    };
    using namespace std::string_view_literals;
    const Case kCases[] = {
        {""sv, ""sv, ""sv, true},
        {" \t\n"sv, ""sv, ""sv, true},
        {"  a b\t"sv, "a b"sv, "a b"sv, false},
        {"\xE3\x80\x80x\xC2\xA0"sv, "x"sv, "x"sv, false},               // U+3000, U+00A0
        {"\xE2\x80\xA8 \xC2\x85"sv, ""sv, ""sv, true},                  // U+2028, U+0085
        {"\xE2\x80\x8B"sv, "\xE2\x80\x8B"sv, "\xE2\x80\x8B"sv, false},  // U+200B is not white space
        {"\xE0\x80\xA0x"sv, "\xE0\x80\xA0x"sv, "x"sv, false},           // overlong space
        {"\xE0\x80\xA0"sv, "\xE0\x80\xA0"sv, ""sv, true},
        {"\xC0\xA0"sv, "\xC0\xA0"sv, "\xC0\xA0"sv, true},  // two-byte overlong space
        {" \xFF x \x80 "sv, "\xFF x \x80"sv, "\xFF x \x80"sv, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(trim(c.text), c.trimmed);
        EXPECT_EQ(trim_lenient(c.text), c.trimmed_lenient);
        EXPECT_EQ(is_blank(c.text), c.blank);
    }
}

TEST(Utf8, SplitsAtEveryWhiteSpaceRun) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(split_white_space("  one\xE3\x80\x80two\n\xC0\xA0three "), (Words{"one", "two", "three"}));
    EXPECT_EQ(split_white_space("caf\xC3\xA9\xFF"), (Words{"caf\xC3\xA9\xFF"}));
    EXPECT_EQ(split_white_space(" \t "), Words{});
}

// Each maximal part of an ill-formed sequence reads as one U+FFFD: a cut-off character is one.
TEST(Utf8, LossyReplacesEachMaximalIllFormedPart) {
    struct Case {
        std::string bytes;
        std::string want;
    };
    const Case cases[] = {
        {"plain/caf\xc3\xa9.wav", "plain/caf\xc3\xa9.wav"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xc0\xa0", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"cut\xe2\x80", "cut\xef\xbf\xbd"},
        {"cut\xf0\x9f\x98!", "cut\xef\xbf\xbd!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy(c.bytes), c.want);
        EXPECT_EQ(validate(c.bytes).has_value(), c.bytes == c.want);
    }
}

TEST(Utf8, CutsToABytesLimitBetweenCharacters) {
    struct Case {
        std::string_view text;
        std::size_t limit;
        std::string_view want;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"\u20ac\u20ac", 5, "\u20ac"},  // 3 + 3 bytes: the second does not fit whole
        {"\u20ac\u20ac", 6, "\u20ac\u20ac"},
        {"a\U00020000", 4, "a"},  // a 4-byte character is kept whole or dropped
        {"a\U00020000", 5, "a\U00020000"},
        {"\u20ac", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.limit));
        EXPECT_EQ(cut_to_bytes(c.text, c.limit), c.want);
    }
}

}  // namespace
}  // namespace quorla::utf8

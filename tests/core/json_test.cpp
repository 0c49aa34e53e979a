/*
 * Checks both directions of the JSON layer: writing a value as compact text, and parsing text into
 * a result that carries an error instead of an exception. The parsing tests also cover the option
 * to refuse duplicate keys and the limit on nesting, which holds with that option on or off.
 */
#include <gtest/gtest.h>

#include "core/json.h"

namespace quorla {
namespace {

TEST(CompactJson, EscapesOnlyWhatTheFormRequires) {
    struct Case {
        std::string input;
        std::string want;
    };
    // The control characters are given with an explicit length of 3, since a plain literal would
    // end at its leading NUL and test an empty string. The byte \xff is not valid UTF-8 and comes
    // out as U+FFFD, the bytes ef bf bd.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"quote \" and back\\slash", R"("quote \" and back\\slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f / slash", "\"\x7f / slash\""},
        {"caf\xc3\xa9 \xe2\x80\xa6 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\xa6 \xe2\x80\x94\""},
        {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(to_compact_json(Json(c.input)), c.want);
    }
}

// "zeta" goes in before "alpha", and "b" before "a", so a writer that sorted keys would fail here.
TEST(CompactJson, KeepsInsertionOrderWithoutWhitespace) {
    Json value = Json::object();
    value["zeta"] = 1;
    value["alpha"] = Json::array({true, nullptr, 2.5});
    value["mid"] = Json::object({{"b", "x"}, {"a", "y"}});
    EXPECT_EQ(to_compact_json(value), R"({"zeta":1,"alpha":[true,null,2.5],"mid":{"b":"x","a":"y"}})");
}

TEST(ParseJson, ReportsErrorsInsteadOfThrowing) {
    struct Case {
        std::string text;
        bool refuse_duplicates;
        bool ok;
        std::string error_part;
    };
    // Duplicates are judged within one object: "a" inside "b" does not clash with the outer "a",
    // and two array elements may each have "k". Without the option, a repeated key is accepted.
    const Case cases[] = {
        {R"({"a":1,"b":{"a":2}})", true, true, ""},
        {R"({"a":1,"a":2})", false, true, ""},
        {R"({"a":1,"a":2})", true, false, "duplicate key \"a\""},
        {R"({"o":{"k":1,"k":2}})", true, false, "duplicate key \"k\""},
        {R"([{"k":1},{"k":2}])", true, true, ""},
        {"1e400", false, false, "number overflow"},
        {"\"\xff\"", false, false, "invalid"},
        {"{", false, false, "parse error"},
        {"", false, false, "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_json(c.text, {.refuse_duplicate_keys = c.refuse_duplicates});
        ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error());
        if (!c.ok) {
            EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
            // The library's own exception prefix must not reach the caller's message.
            EXPECT_FALSE(parsed.error().starts_with("[json.exception"));
        }
    }
    // With default options duplicates are accepted and the later value replaces the earlier one,
    // so "a" is 2.
    auto last_wins = parse_json(R"({"a":1,"a":2})");
    ASSERT_TRUE(last_wins);
    EXPECT_EQ((*last_wins)["a"], 2);
}

TEST(ParseJson, RefusesNestingDeeperThan128Levels) {
    // arrays(2) gives [[]], so the argument is the exact nesting depth.
    auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // objects(2) gives {"a":{"a":1}}; the innermost value is a number and adds no level.
    auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
        text += "1";
        return text + std::string(depth, '}');
    };
    const std::string refusal = "arrays and objects nest deeper than 128 levels";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // The pairs at 128 and 129 fix the limit as inclusive. The unclosed brackets must give the
    // depth message and not an end-of-input error, so the limit has to act before the text runs
    // out.
    const Case cases[] = {
        {"128 arrays", arrays(128), true},
        {"129 arrays", arrays(129), false},
        {"128 objects", objects(128), true},
        {"129 objects", objects(129), false},
        {"60,000 arrays", arrays(60'000), false},
        {"100,000 objects", objects(100'000), false},
        {"15 MB of open brackets", std::string(15 << 20, '['), false},
        {"deep id beside a method", R"({"jsonrpc":"2.0","id":)" + arrays(60'000) + "}", false},
    };
    for (bool refuse_duplicates : {false, true}) {
        for (const auto& c : cases) {
            // Traces the row's name rather than its text, which can be megabytes long.
            SCOPED_TRACE(std::string(c.name) + (refuse_duplicates ? ", duplicates refused" : ""));
            auto parsed = parse_json(c.text, {.refuse_duplicate_keys = refuse_duplicates});
            ASSERT_EQ(parsed.has_value(), c.ok);
            if (!c.ok) {
                EXPECT_EQ(parsed.error(), refusal);
            }
        }
    }
    // The document is refused whole; a later one parses as usual.
    EXPECT_TRUE(parse_json(R"({"a":[1,{"b":2}]})"));
}

}  // namespace
}  // namespace quorla

/*
 * Checks the readers that take one named field out of a JSON object as text, boolean, integer,
 * bounded integer or enumeration name. Calls are kept as deferred functions in a single table, and
 * as_json turns their differently typed results into one comparable form. A loop then runs the
 * rows and compares either the value or the full error text. The fixtures are shared by reference
 * and not changed, so rows do not depend on their order.
 */
#include <functional>
#include <limits>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/json_fields.h"

namespace quorla {
namespace {

using json_fields::NullIs;

// The values start at 1, so the numbers wanted in the table (1, 2, 3) are these values and not
// positions in kLevels, where "low" would be 0.
enum class Level { Low = 1, Medium = 2, High = 3 };

// The array size is part of the type and must match the number of rows. The error for an unknown
// name lists the names in this order, so reordering them changes the text wanted below.
constexpr json_fields::VariantNames<Level, 3> kLevels{{
    {"low", Level::Low},
    {"medium", Level::Medium},
    {"high", Level::High},
}};

// A read's value as JSON (absent text is null, a level its number), so one table holds every reader.
template <class T>
Result<Json> as_json(Result<T> read) {
    // An error passes through with its text unchanged, so the table can compare the reader's own
    // message.
    if (!read) return fail(read.error());
    // The branch is picked at compile time from the reader's type. Level::High becomes the number
    // 3, while text, booleans and integers go straight into Json.
    if constexpr (std::is_enum_v<T>) return Json(static_cast<int>(*read));
    else return Json(*read);
}

// The rows pin three rules. A fallback fills in only for a missing field; a null counts as missing
// only under NullIs::Missing and otherwise gives a type error even with a fallback; a value of
// another type fails whatever the fallback. For example, "n" with fallback "fb" yields "fb" under
// Missing and an error under WrongType.
TEST(JsonFields, ReadEachTypeUnderTheNullRuleTheCallNames) {
    // The name "absent" must stay out of this object, as the missing-field rows rely on it. "big"
    // is the largest 64-bit unsigned number, one that no signed 64-bit integer can hold, so
    // int_field has to refuse it while unsigned_field can return it.
    const Json in = *parse_json(R"({"s":"x","b":true,"i":7,"n":null,"neg":-3,"big":18446744073709551615,)"
                                R"("f":1.5,"level":"high","shout":"HIGH"})");
    const Json built = {{"i", 7}};  // built in memory: a signed integer, not a parsed unsigned one
    namespace f = json_fields;
    // One row: a label for failures, a reader call not yet made, and the result it must give.
    struct Case {
        const char* name;
        // The call is deferred so that it runs inside the loop, under the row's trace. The lambdas
        // capture by reference, so the JSON values they read must be declared before the table and
        // outlive it.
        std::function<Result<Json>()> read;
        // Holds either a value or an error text, and which of the two it holds tells the loop what
        // to check. A row made with fail(...) therefore expects failure.
        Result<Json> want;
    };
    // Error texts are written out in full, so a change of wording in a reader must be made here
    // too. They name the found JSON type, and a fraction such as 1.5 is reported as "number", the
    // same word used for an integer found where text was expected.
    const Case cases[] = {
        // Text.
        {"string", [&] { return as_json(f::string_field(in, "s", NullIs::WrongType)); }, Json("x")},
        {"string missing, fallback", [&] { return as_json(f::string_field(in, "absent", NullIs::WrongType, "fb")); },
         Json("fb")},
        {"string missing", [&] { return as_json(f::string_field(in, "absent", NullIs::WrongType)); },
         fail(R"(missing field "absent")")},
        {"string null refused", [&] { return as_json(f::string_field(in, "n", NullIs::WrongType, "fb")); },
         fail(R"(invalid type for "n": expected a string, found null)")},
        {"string null as missing, fallback", [&] { return as_json(f::string_field(in, "n", NullIs::Missing, "fb")); },
         Json("fb")},
        {"string null as missing", [&] { return as_json(f::string_field(in, "n", NullIs::Missing)); },
         fail(R"(missing field "n")")},
        {"string wrong type", [&] { return as_json(f::string_field(in, "i", NullIs::Missing, "")); },
         fail(R"(invalid type for "i": expected a string, found number)")},
        {"string or null", [&] { return as_json(f::string_or_null_field(in, "s")); }, Json("x")},
        {"string or null, null", [&] { return as_json(f::string_or_null_field(in, "n")); }, Json(nullptr)},
        {"string or null, missing", [&] { return as_json(f::string_or_null_field(in, "absent")); }, Json(nullptr)},
        {"string or null, wrong type", [&] { return as_json(f::string_or_null_field(in, "b")); },
         fail(R"(invalid type for "b": expected a string or null, found boolean)")},
        // Booleans.
        {"bool", [&] { return as_json(f::bool_field(in, "b", NullIs::WrongType)); }, Json(true)},
        {"bool missing, fallback", [&] { return as_json(f::bool_field(in, "absent", NullIs::WrongType, true)); },
         Json(true)},
        {"bool null refused", [&] { return as_json(f::bool_field(in, "n", NullIs::WrongType, true)); },
         fail(R"(invalid type for "n": expected a boolean, found null)")},
        {"bool null as missing", [&] { return as_json(f::bool_field(in, "n", NullIs::Missing, true)); }, Json(true)},
        {"bool wrong type", [&] { return as_json(f::bool_field(in, "s", NullIs::WrongType)); },
         fail(R"(invalid type for "s": expected a boolean, found string)")},
        // Integers.
        {"int", [&] { return as_json(f::int_field(in, "i", NullIs::WrongType)); }, Json(7)},
        {"int negative", [&] { return as_json(f::int_field(in, "neg", NullIs::WrongType)); }, Json(-3)},
        {"int missing", [&] { return as_json(f::int_field(in, "absent", NullIs::WrongType)); },
         fail(R"(missing field "absent")")},
        {"int null as missing", [&] { return as_json(f::int_field(in, "n", NullIs::Missing, 4)); }, Json(4)},
        {"int out of range", [&] { return as_json(f::int_field(in, "big", NullIs::WrongType)); },
         fail(R"(invalid value for "big": 18446744073709551615 is out of range)")},
        {"int fraction", [&] { return as_json(f::int_field(in, "f", NullIs::WrongType)); },
         fail(R"(invalid type for "f": expected an integer, found number)")},
        {"int wrong type", [&] { return as_json(f::int_field(in, "s", NullIs::Missing, 0)); },
         fail(R"(invalid type for "s": expected an integer, found string)")},
        // Non-negative integers up to a bound.
        {"unsigned", [&] { return as_json(f::unsigned_field(in, "i", NullIs::WrongType, 10)); }, Json(7)},
        {"unsigned at the bound", [&] { return as_json(f::unsigned_field(in, "i", NullIs::WrongType, 7)); }, Json(7)},
        {"unsigned built in memory", [&] { return as_json(f::unsigned_field(built, "i", NullIs::WrongType, 10)); },
         Json(7)},
        {"unsigned whole range",
         [&] {
             // The bound is inclusive, so with the type's maximum as the bound the largest value
             // still passes. With bound 7 the value 7 passes as well, and with bound 5 it is
             // refused.
             return as_json(f::unsigned_field(in, "big", NullIs::WrongType, std::numeric_limits<std::uint64_t>::max()));
         },
         Json(std::numeric_limits<std::uint64_t>::max())},
        {"unsigned missing, fallback",
         [&] { return as_json(f::unsigned_field(in, "absent", NullIs::WrongType, 9, 1)); }, Json(1)},
        {"unsigned null refused", [&] { return as_json(f::unsigned_field(in, "n", NullIs::WrongType, 9, 1)); },
         fail(R"(invalid type for "n": expected a non-negative integer, found null)")},
        {"unsigned above the bound", [&] { return as_json(f::unsigned_field(in, "i", NullIs::WrongType, 5)); },
         fail(R"(invalid value for "i": 7 is not between 0 and 5)")},
        {"unsigned negative", [&] { return as_json(f::unsigned_field(in, "neg", NullIs::WrongType, 10)); },
         fail(R"(invalid value for "neg": -3 is negative)")},
        {"unsigned fraction", [&] { return as_json(f::unsigned_field(in, "f", NullIs::WrongType, 10)); },
         fail(R"(invalid type for "f": expected a non-negative integer, found number)")},
        // Names of an enumeration.
        {"enum", [&] { return as_json(f::enum_field(in, "level", NullIs::WrongType, kLevels)); }, Json(3)},
        {"enum missing, fallback",
         [&] { return as_json(f::enum_field(in, "absent", NullIs::WrongType, kLevels, Level::Medium)); }, Json(2)},
        {"enum missing", [&] { return as_json(f::enum_field(in, "absent", NullIs::WrongType, kLevels)); },
         fail(R"(missing field "absent")")},
        {"enum null refused", [&] { return as_json(f::enum_field(in, "n", NullIs::WrongType, kLevels, Level::Low)); },
         fail(R"(invalid type for "n": expected a string, found null)")},
        {"enum null as missing", [&] { return as_json(f::enum_field(in, "n", NullIs::Missing, kLevels, Level::Low)); },
         Json(1)},
        {"enum names match exactly", [&] { return as_json(f::enum_field(in, "shout", NullIs::WrongType, kLevels)); },
         fail(R"(unknown variant "HIGH" for "shout", expected one of "low", "medium", "high")")},
        {"enum wrong type", [&] { return as_json(f::enum_field(in, "i", NullIs::WrongType, kLevels)); },
         fail(R"(invalid type for "i": expected a string, found number)")},
        // A value that is not an object has no fields, whatever the fallback.
        {"null has no fields", [&] { return as_json(f::string_field(Json(nullptr), "s", NullIs::Missing, "")); },
         fail("invalid type: expected an object, found null")},
        {"an array has no fields", [&] { return as_json(f::bool_field(Json::array(), "b", NullIs::Missing, false)); },
         fail("invalid type: expected an object, found array")},
    };
    // An ASSERT that fails returns from the whole test, so the rows after it do not run; a failed
    // EXPECT lets the loop go on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = c.read();
        // The success check has to come before the dereference, since a failed result holds no
        // value to read. On an unexpected failure the reader's error is printed.
        if (c.want) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.want);
        } else {
            // Here the unexpected value is printed instead, because a successful result has no
            // error to show.
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error(), c.want.error());
        }
    }
    // The object check is also called directly, outside the readers. Its error has no field name,
    // just as when a reader is handed null or an array.
    EXPECT_TRUE(f::expect_object(in));
    EXPECT_EQ(f::expect_object(Json("x")).error(), "invalid type: expected an object, found string");
}

}  // namespace
}  // namespace quorla

// Stripping citations the model was not allowed to make, and validating a finished summary
// against the meeting's transcript.
#include "data/citations.h"

#include <gtest/gtest.h>

namespace quorla::data {
namespace {

// The tests compare whole strings, so a change of wording in the library has to be repeated here.
constexpr const char* kRemoved = "[unverified citation removed]";
constexpr const char* kIncomplete = "The generated summary contains an incomplete transcript citation";
constexpr const char* kMissing =
    "The generated summary cited a transcript segment that does not exist. Your previous summary was preserved.";

TEST(Citations, StripAndValidate) {
    // Each text goes through both functions: cleaned, kept and removed describe stripping,
    // validation describes what the untouched text yields.
    struct Case {
        const char* name;
        std::vector<std::string> ids;  // valid ids, also the segments validated against
        std::string text;
        std::string cleaned;
        std::size_t kept;
        std::size_t removed;
        const char* validation;  // nullptr: passes
    };
    const std::string r = kRemoved;
    // The two functions end an id differently. Stripping stops at a space, a no-break space or "["
    // and keeps a citation only if ")" follows there, so "(#segment-a1 and more)" loses just
    // "(#segment-a1". Validation reads on to ")" and looks for a segment called "a1 and more". A
    // removed link takes its label along, back to the "[": "[x] y](#segment-bad)!" leaves only the
    // marker and "!". Without a "[" the text before the link stays.
    const Case cases[] = {
        {"no citation", {}, "Plain (text) [x](y)", "Plain (text) [x](y)", 0, 0, nullptr},
        {"allowed link",
         {"a1"},
         "- Shipped [01:05](#segment-a1) today.",
         "- Shipped [01:05](#segment-a1) today.",
         1,
         0,
         nullptr},
        {"link to another id",
         {"a1"},
         "- Shipped [01:05](#segment-b2) today.",
         "- Shipped " + r + " today.",
         0,
         1,
         kMissing},
        {"bare citation", {"a1"}, "See (#segment-zz).", "See " + r + ".", 0, 1, kMissing},
        {"id followed by words", {"a1"}, "x (#segment-a1 and more) y", "x " + r + " and more) y", 0, 1, kMissing},
        {"ends after the marker", {"a1"}, "Done (#segment-", "Done " + r, 0, 1, kIncomplete},
        {"ends inside an id", {"a1"}, "Done [1:00](#segment-a1", "Done " + r, 0, 1, kIncomplete},
        {"no ids at all", {}, "[00:01](#segment-a1) and (#segment-b)", r + " and " + r, 0, 2, kMissing},
        {"ids differ in case", {"a1"}, "(#segment-A1)", r, 0, 1, kMissing},
        {"] without [", {"a1"}, "note](#segment-bad) end", "note]" + r + " end", 0, 1, kMissing},
        {"bracket ends the id", {"a1"}, "(#segment-a1[x] (#segment-a1)", r + "[x] (#segment-a1)", 1, 1, kMissing},
        {"no-break space ends the id", {"a1"}, "(#segment-a1\u00A0)", r + "\u00A0)", 0, 1, kMissing},
        {"label search stays after a kept citation",
         {"ok"},
         "[a](#segment-ok) and [b](#segment-bad)",
         "[a](#segment-ok) and " + r,
         1,
         1,
         kMissing},
        {"last [ before the ]", {"ok"}, "[x] y](#segment-bad)!", r + "!", 0, 1, kMissing},
        {"mixed",
         {"s1", "s2"},
         "A [0:01](#segment-s1), B [0:02](#segment-s9), C [0:03](#segment-s2)",
         "A [0:01](#segment-s1), B " + r + ", C [0:03](#segment-s2)",
         2,
         1,
         kMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stripped = strip_invalid_citations(c.text, c.ids);
        EXPECT_EQ(stripped.text, c.cleaned);
        EXPECT_EQ(stripped.kept, c.kept);
        EXPECT_EQ(stripped.removed, c.removed);

        // The ids are all that differs between cases, so the other members keep their defaults.
        std::vector<data::TranscriptSegment> segments;
        for (const auto& id : c.ids) segments.push_back({.id = id});
        const auto valid = validate_citations(c.text, segments);
        // A text that wrongly validates has no error to compare, so the ASSERT ends the whole test
        // and the later cases don't run.
        if (c.validation) {
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error(), c.validation);
        } else {
            EXPECT_TRUE(valid) << valid.error();
        }
        // What stripping leaves always validates.
        EXPECT_TRUE(validate_citations(stripped.text, segments));
    }
}

// An id with a space in it and an empty id both pass here, because segments with exactly those ids
// exist.
TEST(Citations, ValidationReadsTheIdUpToTheParenthesis) {
    const std::vector<data::TranscriptSegment> segments = {{.id = "a b"}, {.id = ""}};
    EXPECT_TRUE(validate_citations("(#segment-a b) and (#segment-)", segments));
    // No segment is called "x", yet the error is the one for an incomplete citation: without a ")"
    // there is no finished id to look up.
    EXPECT_EQ(validate_citations("(#segment-a b) then (#segment-x", segments).error(), kIncomplete);
}

}  // namespace
}  // namespace quorla::data

// Transcript clean-up: stock phrases and repeated lines.
#include "transcription/postprocess.h"

#include <gtest/gtest.h>

namespace {

namespace postprocess = quorla::transcription::postprocess;
using quorla::data::TranscriptSegment;

// After case is lowered, outer white space goes first (Unicode spaces included), then trailing
// punctuation, and the whole remainder must equal a stock phrase. "thanks for watching !" loses
// its "!" and then ends in a space; nothing is trimmed a second time, so it doesn't match. Leading
// punctuation, doubled inner spaces and extra words prevent a match too.
TEST(Postprocess, StockPhrasesAreRecognisedAfterCaseSpaceAndTrailingPunctuation) {
    struct Case {
        const char* text;
        bool hallucination;
    };
    const Case cases[] = {
        {"Thanks for watching!", true},
        {"  THE END.  ", true},
        {"\u00a0Like and subscribe?!\u3000", true},
        {"Thanks for listening...", true},
        {"Subscribe", true},
        {"THAN\u212AS FOR WATCHING", true},  // the Kelvin sign lowers to k
        {"Thanks for watching, everyone.", false},
        {"...the end", false},
        {"thanks for watching !", false},  // the space stays once the punctuation is gone
        {"the  end", false},
        {"the endé", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(postprocess::is_hallucination(c.text), c.hallucination);
    }
}

// Everything outside ASCII letters and digits acts as a separator: a run of such characters
// becomes one space, and no space is left at either end. "İ" lowers to "i" plus a combining dot,
// and that dot turns into the space in "i stanbul".
TEST(Postprocess, ComparisonKeyKeepsOnlyAsciiLettersAndDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"Hello, World!", "hello world"},
        {"hello world", "hello world"},
        {"Café", "caf"},
        {"  Room 101\t—  now ", "room 101 now"},
        {"İstanbul", "i stanbul"},
        {"\u266a\u266b", ""},
        {"", ""},
    };
    for (const auto& [text, key] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(postprocess::normalize_for_compare(text), key);
    }
}

// Ids follow the position in the given list, not the time, so an expected {"s1", "s2", "s0"} shows
// how sorting moved the input.
std::vector<TranscriptSegment> segments(std::initializer_list<std::pair<std::uint64_t, const char*>> items) {
    std::vector<TranscriptSegment> out;
    int n = 0;
    for (auto [start, text] : items) {
        TranscriptSegment s;
        s.id = "s" + std::to_string(n++);
        s.start_ms = start;
        // With a fixed length of 500 ms, the boundary cases at 2,000 and 2,001 show that the 2 s
        // limit runs from start to start; the silence between those segments is about 1.5 s.
        s.end_ms = start + 500;
        s.text = text;
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> ids(const std::vector<TranscriptSegment>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
}

// In the run of four the distance counts from the last kept segment: 1,500 goes, 3,000 is 3 s
// after 0 and stays, 4,500 is 1.5 s after 3,000 and goes. The run of eight follows a different
// rule, since s1 stays although it starts 1 s after s0.
TEST(Postprocess, RepetitionCleanUpExamples) {
    struct Case {
        const char* name;
        std::vector<TranscriptSegment> input;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"eight in a row keep their first two",
         segments({{0, "Thank you."},
                   {1'000, "Thank you."},
                   {2'000, "Thank you."},
                   {3'000, "Thank you."},
                   {4'000, "Thank you."},
                   {5'000, "Thank you."},
                   {6'000, "Thank you."},
                   {7'000, "Thank you."}}),
         {"s0", "s1"}},
        {"a run of four drops repeats within 2 s of the last kept",
         segments({{0, "Okay."}, {1'500, "Okay."}, {3'000, "Okay."}, {4'500, "Okay."}}),
         {"s0", "s2"}},
        {"6 s apart: two runs", segments({{0, "Okay."}, {6'000, "Okay."}}), {"s0", "s1"}},
        {"2 s apart: the repeat goes", segments({{0, "Okay."}, {2'000, "okay"}}), {"s0"}},
        {"2.001 s apart: both stay", segments({{0, "Okay."}, {2'001, "Okay."}}), {"s0", "s1"}},
        {"another line breaks the run", segments({{0, "Yes"}, {500, "No"}, {1'000, "Yes"}}), {"s0", "s1", "s2"}},
        {"sorted by start, ties in given order",
         segments({{3'000, "c"}, {1'000, "a"}, {1'000, "b"}}),
         {"s1", "s2", "s0"}},
        {"no letter or digit is dropped", segments({{0, "\u266a\u266a"}, {1'000, "Hi"}, {2'000, "..."}}), {"s1"}},
        {"a single segment stays as it is", segments({{0, "\u266a"}}), {"s0"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = postprocess::remove_repetition_artifacts(c.input);
        EXPECT_EQ(ids(result), c.kept);
        for (const auto& kept : result) {  // kept segments are passed on unchanged
            auto original =
                std::find_if(c.input.begin(), c.input.end(), [&](const auto& s) { return s.id == kept.id; });
            // Stops the test before the end iterator would be dereferenced below.
            ASSERT_NE(original, c.input.end());
            EXPECT_EQ(kept.text, original->text);
            EXPECT_EQ(kept.end_ms, original->end_ms);
        }
    }
}

// s0 starts at 5,000 and s2 at 1,000, yet s0 stays in front: unlike the repetition clean-up, this
// filter doesn't sort. It edits the list in place.
TEST(Postprocess, HallucinationFilterKeepsTheOrderOfTheRest) {
    auto list =
        segments({{5'000, "Real words"}, {0, "Thanks for watching!"}, {1'000, "More words"}, {2'000, "the end"}});
    postprocess::remove_hallucinations(list);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"s0", "s2"}));
}

}  // namespace

// Reading an e-mail draft from the tool's answer, and what the tool is asked.

#include "assistant/follow_up_draft.h"

#include <gtest/gtest.h>

namespace quorla::assistant_runtime {
namespace {

// One answer of the tool and what reading it must give.
struct Case {
    const char* name;
    std::string answer;  // JSON text
    // The test tells the two kinds apart by the '|', so a failure text must not contain one.
    std::string want;    // the failure text, or "subject|body"
};

TEST(ReadFollowUp, AcceptsOnlyASubjectAndABody) {
    const std::string incomplete = "The assistant returned an incomplete email draft.";
    const std::string empty_or_long = "The assistant returned an empty or overly long email draft. Try again.";
    // The citation and the space before it add 21 bytes, 4,011 in all. That is over the 4,000
    // allowed, so the case passes only if both are removed before the length is checked.
    const std::string long_body = std::string(3990, 'b') + " [12:05](#segment-a1)";
    // The limits are met from both sides: a body of 4,000 bytes passes and one of 4,001 fails.
    // Above 50,000 bytes a different message appears, so that check comes before the shorter
    // limit. Space around the subject and body is trimmed, while a newline inside the body stays.
    const Case cases[] = {
        {"object", R"({"subject":" Next steps ","body":"\n Hi Ana,\nthe deck? \n"})", "Next steps|Hi Ana,\nthe deck?"},
        {"array of two strings", R"(["Next steps","Hi"])", "Next steps|Hi"},
        {"a third member", R"({"subject":"a","body":"b","cc":"c"})", incomplete},
        {"subject missing", R"({"body":"b"})", incomplete},
        {"subject twice", R"({"subject":"a","subject":"a","body":"b"})", incomplete},
        {"a number", R"({"subject":"a","body":5})", incomplete},
        {"array of three", R"(["a","b","c"])", incomplete},
        {"array with a number", R"(["a",1])", incomplete},
        {"null", "null", incomplete},
        {"multi-line subject", R"({"subject":"Next\nsteps","body":"b"})",
         "Use a single-line title of 1–500 characters."},
        {"blank subject", R"({"subject":"  ","body":"b"})", "Use a single-line title of 1–500 characters."},
        {"blank body", R"({"subject":"a","body":"   "})", empty_or_long},
        {"4,000 bytes", R"({"subject":"a","body":")" + std::string(4000, 'b') + "\"}", "a|" + std::string(4000, 'b')},
        {"4,001 bytes", R"({"subject":"a","body":")" + std::string(4001, 'b') + "\"}", empty_or_long},
        {"over 50 KB", R"({"subject":"a","body":")" + std::string(50001, 'b') + "\"}",
         "Draft content must be under 50 KB."},
        {"citations removed before measuring", R"({"subject":"a","body":")" + long_body + "\"}",
         "a|" + std::string(3990, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = parse_json(c.answer);
        ASSERT_TRUE(value);
        // The text has already parsed once, so a failure of the strict parse can only mean a
        // repeated key. For "subject twice" the flag is true, and the draft is refused although
        // both values are equal.
        bool duplicates = !parse_json(c.answer, {.refuse_duplicate_keys = true});
        auto draft = read_follow_up({*value, duplicates});
        if (c.want.find('|') != std::string::npos) {
            ASSERT_TRUE(draft) << draft.error();
            EXPECT_EQ(draft->subject + "|" + draft->body, c.want);
        } else {
            ASSERT_FALSE(draft);
            EXPECT_EQ(draft.error(), c.want);
        }
    }
}

TEST(DraftRequest, PromptAndSchema) {
    Json source = Json::object();
    source["meeting_title"] = "Sync";
    source["action_title"] = "Share the deck";
    const std::string text = draft_prompt(source);
    // The source is the last thing in the prompt, as compact JSON with its members in the order
    // they were added, not sorted by name.
    const std::string tail = "\nSOURCE:\n{\"meeting_title\":\"Sync\",\"action_title\":\"Share the deck\"}";
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Fixes the length of the instructions without repeating them here; a deliberate change of
    // wording has to change this number too.
    EXPECT_EQ(text.size() - tail.size(), 856u);
    EXPECT_TRUE(text.starts_with("Write a concise, plain-text follow-up email for the user to review."));
    // Compared as text, so the order of the members counts as well as their values.
    EXPECT_EQ(to_compact_json(draft_schema()),
              R"({"type":"object","additionalProperties":false,"required":["subject","body"],)"
              R"("properties":{"subject":{"type":"string"},"body":{"type":"string"}}})");
}

}  // namespace
}  // namespace quorla::assistant_runtime

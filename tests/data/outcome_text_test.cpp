// The rules every outcome draft passes and the removal of transcript citation links.

#include <gtest/gtest.h>

#include "data/outcome_text.h"

namespace quorla::data::workspace {
namespace {

// The title and key messages contain an en dash, not a hyphen, and the comparison is exact.
constexpr const char* kChannel = "Choose email, calendar, or task.";
constexpr const char* kTitle = "Use a single-line title of 1–500 characters.";
constexpr const char* kBody = "Draft content must be under 50 KB.";
constexpr const char* kDate = "Use a valid date in YYYY-MM-DD format.";
constexpr const char* kRecipient = "Recipient must be a single line under 500 characters.";
constexpr const char* kKey = "Use an idempotency key of 1–200 characters.";

// Counts units, not bytes: 500 repeats of a two-byte character make a string of 1,000 bytes. That
// lets a test tell a limit in characters from one in bytes.
std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// A null error means the status must be a success. The ASSERT leaves only this helper, so the
// caller's next checks still run; a failure is reported at a line in here, and a table test needs
// its SCOPED_TRACE to show which case it was.
void expect_status(const Status& status, const char* error) {
    if (error) {
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), error);
    } else {
        EXPECT_TRUE(status) << status.error();
    }
}

TEST(OutcomeRules, ValidationAppliesChannelTitleBodyAndDateInOrder) {
    struct Case {
        const char* name;
        std::string channel;
        std::string title;
        std::string body;
        std::optional<std::string> due;
        const char* error;
    };
    // Rows with several faults pin down which one is reported: "Email" with an empty title and the
    // date "bad" names the channel, and 50,001 bytes with the date "bad" name the body. The 500
    // two-byte characters pass as a title although they take 1,000 bytes. 2024-02-29 passes while
    // 2025-02-29 fails, so the day must exist in the calendar and not merely fit the pattern.
    const Case cases[] = {
        {"email", "email", "Plan", "", std::nullopt, nullptr},
        {"task with date", "task", "Plan", "x", "2024-02-29", nullptr},
        {"capital channel", "Email", "", "", "bad", kChannel},
        {"other channel", "sms", "Plan", "", std::nullopt, kChannel},
        {"blank title", "calendar", " \t\xE3\x80\x80", "", std::nullopt, kTitle},
        {"500 characters", "email", repeat("\xC3\xA9", 500), "", std::nullopt, nullptr},
        {"501 characters", "email", repeat("\xC3\xA9", 501), "", std::nullopt, kTitle},
        {"line feed", "email", "Plan\nB", "", std::nullopt, kTitle},
        {"carriage return", "email", "Plan\r", "", std::nullopt, kTitle},
        {"50,000 bytes", "email", "Plan", std::string(50'000, 'b'), std::nullopt, nullptr},
        {"50,001 bytes", "email", "Plan", std::string(50'001, 'b'), "bad", kBody},
        {"no leap day", "email", "Plan", "", "2025-02-29", kDate},
        {"dotted", "email", "Plan", "", "29.02.2024", kDate},
        {"short month", "email", "Plan", "", "2024-2-29", kDate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both branches of the conditional need one type, hence the spelled-out optional. The view
        // points into c.due, which outlives the call.
        expect_status(validate_outcome(c.channel, c.title, c.body,
                                       c.due ? std::optional<std::string_view>(*c.due) : std::nullopt),
                      c.error);
    }
}

// An empty recipient is accepted, whereas an empty key is refused and only a missing one passes.
TEST(OutcomeRules, RecipientAndRequestKey) {
    expect_status(validate_recipient(""), nullptr);
    // These are 1,500 bytes, so the recipient's length is counted in characters too.
    expect_status(validate_recipient(repeat("\xE2\x82\xAC", 500)), nullptr);
    expect_status(validate_recipient(repeat("\xE2\x82\xAC", 501)), kRecipient);
    expect_status(validate_recipient("ana@example.com\n"), kRecipient);

    expect_status(validate_request_key(std::nullopt), nullptr);
    expect_status(validate_request_key(""), kKey);
    expect_status(validate_request_key("k"), nullptr);
    expect_status(validate_request_key(std::string(200, 'k')), nullptr);
    expect_status(validate_request_key(std::string(201, 'k')), kKey);
}

TEST(CitationSplitter, RemovesTimeLinksAndKeepsLookAlikes) {
    struct Case {
        const char* input;
        const char* text;
        std::vector<std::string> ids;
    };
    // A link goes together with the spaces and tabs before it, which is how "deck
    // [12:05](#segment-a1)." becomes "deck."; a line feed before it stays. The space also stays
    // when a letter follows the link directly, or two words would run together. The label must be
    // a time of at least two digit groups, so "12" and "1::2" are left alone, as is an id that is
    // empty or contains "!".
    const Case cases[] = {
        {"Send the deck [12:05](#segment-a1).", "Send the deck.", {"a1"}},
        {"Owner [3:10](#segment-b2) confirmed", "Owner confirmed", {"b2"}},
        {"Done [1:00](#segment-c) [1:05](#segment-d).", "Done.", {"c", "d"}},
        {"See [1:02:03](#segment-A_z-9)", "See", {"A_z-9"}},
        {"Tabs \t[0:01](#segment-x)\nnext", "Tabs\nnext", {"x"}},
        {"Line\n[0:01](#segment-x)", "Line\n", {"x"}},
        {"Wort [0:01](#segment-x)\xC3\xA9t\xC3\xA9", "Wort \xC3\xA9t\xC3\xA9", {"x"}},
        {"Again [0:01](#segment-x) [0:01](#segment-x)", "Again", {"x", "x"}},
        {"Read [notes](#segment-a1) now", "Read [notes](#segment-a1) now", {}},
        {"Empty [0:01](#segment-)", "Empty [0:01](#segment-)", {}},
        {"Odd [0:01](#segment-a1!) x", "Odd [0:01](#segment-a1!) x", {}},
        {"No bracket 0:01](#segment-a1)", "No bracket 0:01](#segment-a1)", {}},
        {"Group [1::2](#segment-a1)", "Group [1::2](#segment-a1)", {}},
        {"One group [12](#segment-a1)", "One group [12](#segment-a1)", {}},
        {"Open [0:01](#segment-a1", "Open [0:01](#segment-a1", {}},
        {"[x] then [0:01](#segment-a) end", "[x] then end", {"a"}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto split = split_transcript_citations(c.input);
        EXPECT_EQ(split.text, c.text);
        // The ids come in text order with duplicates kept: citing x twice gives x twice.
        EXPECT_EQ(split.ids, c.ids);
    }
}

// A task body comes back unchanged, link included.
TEST(CitationSplitter, OnlyEmailAndCalendarBodiesAreCleaned) {
    const std::string body = "Thanks [00:12](#segment-s1).";
    EXPECT_EQ(clean_outcome_body("email", body), "Thanks.");
    EXPECT_EQ(clean_outcome_body("calendar", body), "Thanks.");
    EXPECT_EQ(clean_outcome_body("task", body), body);
}

}  // namespace
}  // namespace quorla::data::workspace

// plain_snippet() against the engine's own snippet(): the same text for every matching row,
// over hand-made edge cases and a generated library searched with the search benchmark's mix.

#include <gtest/gtest.h>

#include <random>

#include <fmt/core.h>

#include "data/plain_snippet.h"
#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

// Only the summary can be NULL, so the comparison covers NULL as well as empty columns.
struct Row {
    std::string title;
    std::string notes;
    std::string transcript;
    std::optional<std::string> summary;  // nullopt: NULL
};

class PlainSnippetTest : public StoreTest {
protected:
    // The store is opened just to create the file and its tables, and the result is not kept.
    // SQLite registers functions per connection, so plain_snippet() is known only on m_raw and the
    // queries have to go through it.
    void SetUp() override {
        ASSERT_TRUE(open_store());  // the store's own index table
        m_raw = std::make_unique<RawDb>(db_path());
        ASSERT_TRUE(register_plain_snippet(m_raw->db()));
    }

    void insert(const Row& row) {
        auto insert = m_raw->db().prepare(
            "INSERT INTO session_search(rowid,session_id,title,notes,transcript,summary) VALUES(?1,?2,?3,?4,?5,?6)");
        ASSERT_TRUE(insert);
        // Rowids count from 1 in order of insertion, so "row 3" in a failure trace is the third
        // row inserted.
        ++m_rows;
        insert->bind(1, std::int64_t{m_rows})
            .bind(2, std::string_view(fmt::format("meeting-{}", m_rows)))
            .bind(3, std::string_view(row.title))
            .bind(4, std::string_view(row.notes))
            .bind(5, std::string_view(row.transcript))
            .bind(6, row.summary);
        ASSERT_TRUE(insert->run());
    }

    // Both snippets of every row matching `expression`; the number of rows compared.
    int expect_same(const std::string& expression, int max_tokens, const std::string& ellipsis = " … ") {
        // Column -1 lets the engine choose the column, and the empty markers leave its text
        // without highlighting. The expression and the ellipsis are pasted into SQL literals, so
        // neither may contain a single quote.
        const std::string sql = fmt::format(
            "SELECT rowid,snippet(session_search,-1,'','','{0}',{1}),plain_snippet(session_search,'{0}',{1}) "
            "FROM session_search WHERE session_search MATCH '{2}' ORDER BY rowid",
            ellipsis, max_tokens, expression);
        const auto rows = m_raw->rows(sql);
        for (const auto& row : rows) {
            SCOPED_TRACE(fmt::format("{} at {} tokens, row {}", expression, max_tokens, row[0]));
            // Column 1 is the engine's text and serves as the expected value; column 2 is
            // plain_snippet()'s.
            EXPECT_EQ(row[2], row[1]);
        }
        // With no matching row nothing is compared and nothing fails, so callers check this count
        // where a match is expected.
        return static_cast<int>(rows.size());
    }

    RawDb& raw_db() { return *m_raw; }

private:
    std::unique_ptr<RawDb> m_raw;
    int m_rows = 0;
};

// A text of `count` filler words with `word` at the given positions.
std::string words(int count, const std::vector<std::pair<int, std::string>>& planted = {}) {
    // words(3, {{1, "budget"}}) gives "w0 budget w2". Positions count from 0, one at or beyond
    // count is ignored, and of two entries for one position the later wins.
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ' ';
        std::string word = fmt::format("w{}", i);
        for (const auto& [at, planted_word] : planted)
            if (at == i) word = planted_word;
        text += word;
    }
    return text;
}

// A count of 3 gives "budget budget. budget.": every token is a hit, and from the third on each
// also follows a period.
std::string every_token_budget(int count) {
    std::string all = "budget";
    for (int i = 1; i < count; ++i) all += " budget.";
    return all;
}

TEST_F(PlainSnippetTest, EdgeCasesGiveTheEnginesText) {
    struct Case {
        const char* name;
        Row row;
        std::vector<std::string> expressions;
    };
    // Sentences here begin after a period with one space, two spaces or a line feed, and text also
    // continues after a colon. The search for w13 puts the hit directly behind such a colon.
    const std::string long_sentences =
        "Opening remarks about w1 w2 w3. The budget w5 w6 w7 w8 w9 w10 w11 w12: w13 w14 w15 w16 w17 w18 "
        "w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29.  Second budget sentence w31 w32 w33 w34 w35 w36 w37 "
        "w38 w39 w40 w41 w42 w43 w44 w45 w46 w47 w48 w49 w50.\nThird: w52 w53 budget.";
    // The largest window tried is 64 tokens, so columns of 80 words and more are cut at every
    // size, while those of 60 words fit whole at 64 but not at 24. The one-token columns are the
    // opposite extreme, with nothing to cut.
    const std::vector<Case> cases = {
        {"hit at the start of a long column", {"Weekly", "", words(80, {{0, "budget"}}), ""}, {"\"budget\"*"}},
        {"hit at the end of a long column", {"Weekly", "", words(80, {{79, "budget."}}) + "  ", ""}, {"\"budget\"*"}},
        {"hit in the middle", {"Weekly", "", words(80, {{40, "budget"}}), ""}, {"\"budget\"*"}},
        {"one-token columns", {"Budget", "budget", "...budget!!!", "Budget"}, {"\"budget\"*", "\"bud\"*"}},
        {"short column with leading and trailing text", {"x", "", "  -- the budget, agreed --  ", ""}, {"\"budget\"*"}},
        {"several phrases far apart",
         {"Weekly", "", words(120, {{10, "alpha"}, {100, "beta"}, {105, "alpha"}}), ""},
         {"\"alpha\"* AND \"beta\"*", "\"beta\"* AND \"alpha\"*"}},
        {"several phrases close together",
         {"Weekly", "", words(120, {{50, "alpha"}, {52, "beta"}, {53, "alpha"}, {70, "gamma"}}), ""},
         {"\"alpha\"* AND \"beta\"* AND \"gamma\"*", "\"gamma\"* AND \"alpha\"*"}},
        {"the same phrase twice",
         {"Weekly", "", words(60, {{30, "budget"}, {31, "budget"}}), ""},
         {"\"budget\"* AND \"budget\"*", "\"budget\"* AND \"budg\"*"}},
        {"prefix terms",
         {"Weekly", "budgeting and budgets", words(60, {{5, "budgetary"}, {44, "budget"}}), ""},
         {"\"bud\"*", "\"budget\"*", "\"b\"*"}},
        {"a phrase of several tokens across the window's end",
         {"Weekly", "", words(90, {{20, "hiring-launch"}, {44, "hiring"}, {45, "launch"}}), ""},
         {"\"hiring-launch\"*", "\"hiring-la\"* AND \"w2\"*"}},
        {"several columns matching",
         {"Budget review", words(30, {{3, "budget"}, {9, "budget"}}), words(200, {{150, "budget"}}),
          "The budget is set. budget budget"},
         {"\"budget\"*", "\"budget\"* AND \"review\"*", "\"budget\"* AND \"set\"*"}},
        {"sentence starts",
         {"Weekly", "", long_sentences, std::nullopt},
         {"\"budget\"*", "\"second\"*", "\"third\"* AND \"budget\"*", "\"w13\"*", "\"opening\"*"}},
        {"every token a hit", {"Weekly", "", every_token_budget(300), ""}, {"\"budget\"*"}},
        {"text beyond ASCII",
         {"Café", "", "Résumé — naïve façade. Das Budget für Ärzte: budget über alles", ""},
         {"\"budget\"*", "\"café\"*", "\"arzte\"*"}},
        {"no summary and no notes", {"Planning", "", "", std::nullopt}, {"\"planning\"*"}},
    };
    // All rows go in first because an expression searches the whole table: "budget" is compared on
    // the rows of many cases, not just its own.
    for (const auto& c : cases) insert(c.row);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& expression : c.expressions)
            // (A one-token window at a column's start is where the engine's versions differ.)
            for (int max_tokens : {24, 2, 5, 13, 64}) EXPECT_GT(expect_same(expression, max_tokens), 0) << expression;
    }
    // The separator differs from the default in length and has no spaces around it, which shows
    // that it is taken from the argument.
    expect_same("\"budget\"*", 24, "...");
}

// Meetings as the search benchmark builds them (Zipf-distributed words, the planted words at
// the same ranks), with the punctuation of real transcripts so that sentence starts count too.
TEST_F(PlainSnippetTest, GeneratedLibraryWithTheBenchmarkQueriesGivesTheEnginesText) {
    constexpr const char* kPlanted[] = {"budget",   "customer", "roadmap",   "hiring", "launch",
                                        "security", "pricing",  "migration", "escrow"};
    // kRanks[i] is the vocabulary index of kPlanted[i], so both arrays need the same length and
    // each rank must stay below 20,000.
    constexpr int kRanks[] = {3, 20, 60, 150, 400, 900, 2000, 6000, 15000};
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 20'000; ++i) vocabulary.push_back(fmt::format("ka{}lo", i));
    for (std::size_t i = 0; i < std::size(kPlanted); ++i) vocabulary[static_cast<std::size_t>(kRanks[i])] = kPlanted[i];
    std::vector<double> weights(vocabulary.size());
    // The word at index i gets the weight 1/(i+1): "budget" at 3 has 1/4, "escrow" at 15000 has
    // 1/15001, so both common and rare hits occur.
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    // The fixed seed repeats the same library on each run, but the standard leaves the
    // distributions' algorithms open, so another standard library may generate other text.
    std::mt19937 random(20240601);
    std::discrete_distribution<int> rank(weights.begin(), weights.end());
    std::uniform_int_distribution<int> punctuation(0, 19);
    auto text = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i) out += ' ';
            out += vocabulary[static_cast<std::size_t>(rank(random))];
            // Each value has a chance of 1 in 20. A 3 adds a space to the usual separator, so the
            // next word follows two spaces.
            const int p = punctuation(random);
            if (p == 0) out += '.';
            if (p == 1) out += ':';
            if (p == 2) out += ',';
            if (p == 3) out += " ";
        }
        return out;
    };

    // One transaction spares a commit for each of the 200 inserts.
    ASSERT_TRUE(raw_db().db().execute("BEGIN"));
    // Every twentieth transcript has 1,500 words instead of 300, every third meeting has notes and
    // every fourth a summary, the others NULL. A braced list is evaluated from left to right,
    // which keeps the order of the random draws fixed.
    for (int m = 0; m < 200; ++m)
        insert({"Sync " + text(3), m % 3 == 0 ? text(40) : "", text(m % 20 == 0 ? 1500 : 300),
                m % 4 == 0 ? std::optional(text(80)) : std::nullopt});
    ASSERT_TRUE(raw_db().db().execute("COMMIT"));

    // The benchmark's query mix as the store turns it into terms.
    const std::vector<std::string> expressions = {
        "\"budget\"*", "\"roadmap\"* AND \"hiring\"*", "\"cust\"*", "\"launch\"* AND \"security\"* AND \"pricing\"*",
        "\"escrow\"*", "\"migration\"* AND \"plan\"*", "\"ka\"*",   "\"budget\"* AND \"customer\"* AND \"roadmap\"*",
        "\"pric\"*",   "\"hiring\"* AND \"launch\"*",
    };
    int compared = 0;
    // The total is checked rather than each count because a query may match nothing: no generated
    // or planted word begins with "plan", so "migration" AND "plan" finds no row.
    for (const auto& expression : expressions) compared += expect_same(expression, 24);
    EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace quorla::data::testing

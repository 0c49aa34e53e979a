// Full-text search as the interface and the assistant bridge use it: how a query becomes
// terms, what it finds in which column, ranking, snippets, scope and limits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Fills a store through its normal write calls, runs text queries against it and checks which
// meetings come back, in which order and with which snippet. The first fixture builds tiny
// meetings whose words sit in chosen columns, and reduces results to ids in result order. The
// second generates a larger repeatable library and compares the repository's answers with one
// plain SQL query over the same index. Insertion order matters in both, because equal ranks are
// settled by row number.
class SearchTest : public StoreTest {
protected:
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
    }

    struct Meeting {
        std::string id;
        std::string title;
        std::string notes;
        std::string transcript;  // one live caption
        std::string summary;
    };

    // The meeting goes in first because the other records refer to it; an empty field skips its
    // write. All meetings share one start time, so it cannot influence their order. A failed
    // ASSERT leaves just this helper, and the test itself runs on.
    void add(const Meeting& m) {
        ASSERT_TRUE(store->insert_session(make_session(m.id, "2026-03-01T09:00:00+00:00", m.title), false));
        if (!m.notes.empty()) {
            ASSERT_TRUE(store->save_notes(m.id, m.notes, 0));
        }
        if (!m.transcript.empty()) {
            TranscriptSegment s;
            s.id = m.id + "-s";
            s.session_id = m.id;
            s.text = m.transcript;
            ASSERT_TRUE(store->insert_segments({s}));
        }
        if (!m.summary.empty()) {
            AISummary summary{m.id + "-sum", m.id, m.summary, "model", "2026-03-01T10:00:00+00:00"};
            ASSERT_TRUE(store->save_summary_with_items_version(summary, {}, SummaryExpectation::unchecked()));
        }
    }

    // Ids keep the order of the results, so ElementsAre checks ranking while UnorderedElementsAre
    // ignores it. A failed search is recorded as a failure and gives an empty list, so a test
    // expecting no hits cannot pass on an error.
    std::vector<std::string> hits(std::string_view query, bool shared_only = false) {
        auto results = store->search_with_scope(query, shared_only);
        EXPECT_TRUE(results) << query << ": " << results.error();
        std::vector<std::string> ids;
        if (results)
            for (const auto& r : *results) ids.push_back(r.session.id);
        return ids;
    }

    std::unique_ptr<Repository> store;
};

TEST_F(SearchTest, WordsArePrefixesThatMustAllMatchInAnyColumn) {
    add({"m-plan", "Quarterly planning", "budget for hiring", "", ""});
    add({"m-design", "Design review", "", "the meetings ran long", ""});
    add({"m-notes", "Meeting notes", "", "", "roadmap agreed"});
    add({"m-live", "Weekly", "", "budget freeze", ""});

    // "meet" finds "meetings" in one transcript and "Meeting" in one title: a query word matches
    // as a prefix, whatever its case.
    EXPECT_THAT(hits("meet"), UnorderedElementsAre("m-design", "m-notes"));
    EXPECT_THAT(hits("budget"), UnorderedElementsAre("m-plan", "m-live"));
    EXPECT_THAT(hits("planning budg"), ElementsAre("m-plan"));     // title and notes
    EXPECT_THAT(hits("BUDGET freeze"), ElementsAre("m-live"));     // one live caption
    EXPECT_THAT(hits("roadmap meeting"), ElementsAre("m-notes"));  // summary and title
    // Both words occur in the library, but no single meeting has them both.
    EXPECT_THAT(hits("budget roadmap"), IsEmpty());
    EXPECT_THAT(hits("m-plan"), IsEmpty());  // the id is not indexed text
}

TEST_F(SearchTest, QuotesAndOperatorWordsAreOrdinaryText) {
    add({"m1", R"(Alex said "ship it" today)", "", "don't panic", ""});
    add({"m2", "Rock OR roll", "", "", ""});

    // A quote inside a word splits it without ending the query, and the two halves must stand side
    // by side, as they do in the notes of m1.
    EXPECT_THAT(hits(R"(said"ship)"), ElementsAre("m1"));  // the phrase "said ship"
    EXPECT_THAT(hits(R"("ship)"), ElementsAre("m1"));
    EXPECT_THAT(hits("don't"), ElementsAre("m1"));
    EXPECT_THAT(hits("OR"), ElementsAre("m2"));
    EXPECT_THAT(hits("rock AND roll"), IsEmpty());  // "and" is a word the meeting lacks
    // Given to FTS5 as they stand, these would act as operators, column filters or broken syntax.
    // The loop asks just that the search succeeds, not what it finds.
    for (const char* query : {"NOT", "NEAR(rock roll)", "(rock", "title:rock", "rock*", "^rock", "\"\"\""}) {
        SCOPED_TRACE(query);
        EXPECT_TRUE(store->search_with_scope(query, false));
    }
}

TEST_F(SearchTest, BlankAndPunctuationOnlyWordsSearchNothing) {
    add({"m1", "Budget planning", "", "", ""});
    add({"m2", "Budget review", "", "", ""});

    // The last string holds an ideographic space and a no-break space, so blank input is not
    // limited to ASCII whitespace.
    for (const char* blank : {"", "   ", "\t\n \r", "\u3000\u00a0"}) EXPECT_THAT(hits(blank), IsEmpty());
    // Words without a letter or digit are left out instead of emptying the whole result.
    EXPECT_THAT(hits("budget - planning"), ElementsAre("m1"));
    // The dashes and the ellipsis drop out, leaving "budget", which both meetings have.
    EXPECT_THAT(hits("– budget … —"), UnorderedElementsAre("m1", "m2"));
    // Punctuation attached to a word does not spoil it: this acts as the prefix "plan", and m2 has
    // no such word.
    EXPECT_THAT(hits("plan-"), ElementsAre("m1"));
    // When nothing searchable is left, the answer is an empty list, neither an error nor the whole
    // library.
    for (const char* punctuation : {"-", "–", "— … « »", "\"", "*"}) EXPECT_THAT(hits(punctuation), IsEmpty());
}

TEST_F(SearchTest, OnlyTheFirst24WordsCount) {
    std::string words;
    // Two digits keep the words equally long, k01 to k24. With plain numbers "k1" would also match
    // "k10" as a prefix, and a missing word could go unnoticed.
    for (int i = 1; i <= 24; ++i) words += fmt::format("k{:02} ", i);
    add({"m1", "Numbers", "", words, ""});

    std::string query = words;
    // The query now has 30 words. The meeting lacks "absent", so a single one of the last six
    // being counted would empty the result.
    for (int i = 0; i < 6; ++i) query += "absent ";
    EXPECT_THAT(hits(query), ElementsAre("m1"));  // words 25 to 30 are ignored

    std::string tail_counts;
    // With 23 known words, "absent" becomes the 24th and is still required. Together with the
    // check above, this pins the limit from both sides.
    for (int i = 1; i <= 23; ++i) tail_counts += fmt::format("k{:02} ", i);
    EXPECT_THAT(hits(tail_counts + "absent"), IsEmpty());  // word 24 still counts
}

TEST_F(SearchTest, SharedOnlyKeepsToMeetingsSharedWithTheBridge) {
    add({"private", "Budget budget budget", "", "", ""});
    add({"shared", "Budget", "", "", ""});
    // The row is written directly, so this test depends on the table the search consults and not
    // on the call that shares a meeting.
    raw().exec("INSERT INTO assistant_meetings(session_id) VALUES ('shared')");

    EXPECT_THAT(hits("budget", true), ElementsAre("shared"));
    EXPECT_THAT(hits("budget", false), UnorderedElementsAre("private", "shared"));
}

TEST_F(SearchTest, SnippetsCarryNoMarksAndAnEllipsisWhereTextWasLeftOut) {
    std::string transcript;
    // The match sits in the middle of 61 words, far enough from both ends that text has to be cut
    // on each side.
    for (int i = 0; i < 30; ++i) transcript += fmt::format("filler{} ", i);
    transcript += "needle";
    for (int i = 30; i < 60; ++i) transcript += fmt::format(" filler{}", i);
    add({"m1", "Long call", "", transcript, ""});
    add({"m2", "Needle in the title", "", "", ""});

    auto results = store->search_with_scope("needle", false);
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 2u);
    // Ranking is not the subject here, so each result is recognised by its id instead of its
    // position.
    for (const auto& r : *results) {
        if (r.session.id == "m2") {
            // The match is in the title, so the snippet comes from that column. The title fits
            // whole and gets no ellipsis.
            EXPECT_EQ(r.snippet, "Needle in the title");
            EXPECT_EQ(r.session.title, "Needle in the title");
        } else {
            // The window is 24 words: 11 before the match, the match itself and 12 after it. The
            // ellipsis brings its own spaces, hence the blank at both ends.
            EXPECT_EQ(r.snippet,
                      " … filler19 filler20 filler21 filler22 filler23 filler24 filler25 filler26 filler27 "
                      "filler28 filler29 needle filler30 filler31 filler32 filler33 filler34 filler35 filler36 "
                      "filler37 filler38 filler39 filler40 filler41 … ");
        }
    }
}

TEST_F(SearchTest, BestRankFirstThenNewestAndAtMostOneHundred) {
    // One match among 201 words ranks below one match in a one-word title, since bm25 discounts
    // long texts.
    std::string long_text = "roadmap";
    for (int i = 0; i < 200; ++i) long_text += " chatter";
    add({"weak", "Sync", "", long_text, ""});
    add({"strong", "Roadmap", "", "", ""});
    add({"twin-old", "Roadmap roadmap", "", "", ""});
    // Same text and start time as its twin, so the ranks are equal and the later insertion has to
    // come first.
    add({"twin-new", "Roadmap roadmap", "", "", ""});
    EXPECT_THAT(hits("roadmap"), ElementsAre("twin-new", "twin-old", "strong", "weak"));

    // 105 identical meetings exceed the limit of 100, so five must be left out, and the one added
    // last leads the list.
    for (int i = 0; i < 105; ++i)
        ASSERT_TRUE(store->insert_session(
            make_session(fmt::format("s{:03}", i), "2026-03-02T09:00:00+00:00", "Standup"), false));
    auto many = hits("standup");
    EXPECT_EQ(many.size(), 100u);
    EXPECT_EQ(many.front(), "s104");  // equal ranks: the newest row first
}

TEST_F(SearchTest, AnIndexRowWithoutItsMeetingIsLeftOut) {
    add({"m1", "Ghost town", "", "", ""});
    // The index is a table of its own and can hold a row whose meeting does not exist. Such a row
    // is skipped and must not fail the search or hide the real hit.
    raw().exec(
        "INSERT INTO session_search(rowid, session_id, title, notes, transcript, summary) "
        "VALUES (9999, 'gone', 'ghost', '', '', '')");
    EXPECT_THAT(hits("ghost"), ElementsAre("m1"));
}

// A library where short prefixes match far more than 100 meetings with many equal ranks, built
// from a fixed generator: made-up words whose frequency falls with their rank, as in speech.
class SearchLibraryTest : public StoreTest {
protected:
    static constexpr int kMeetings = 160;

    static std::string word(std::uint32_t& state) {
        static constexpr const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo"};
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
        // platform. The state is passed by reference and moves on with each word.
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so they are shifted out before the draw
        // is reduced to 0 to 999.
        const std::uint32_t draw = (state >> 8) % 1000;
        // The result runs from 258 for draw 0 down to 8 for the last three draws. Half of all
        // draws, 497 to 996, give 9.
        std::uint32_t n = 8 + 1000 / (draw + 4);  // low ranks far more often
        std::string w;
        while (n > 0) {
            // The number is spelled in base 8, lowest digit first: 9 becomes "lolo" and 48 becomes
            // "kati". Starting at 8 ensures at least two syllables.
            w += kSyllables[n % 8];
            n /= 8;
        }
        return w;
    }

    static std::string words(std::uint32_t& state, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += (i ? " " : "") + word(state);
        return text;
    }

    void seed(Repository& store) {
        // One state runs through the whole library, so adding, removing or moving a words() call
        // changes all the text generated after it.
        std::uint32_t state = 20260301;
        for (int m = 0; m < kMeetings; ++m) {
            const std::string id = fmt::format("m{:03}", m);
            // Every seventh meeting is a bare "Standup": equal ranks that only the rowid orders.
            const std::string title = m % 7 == 0 ? "Standup" : "Sync " + words(state, 2);
            ASSERT_TRUE(store.insert_session(make_session(id, "2026-03-01T09:00:00+00:00", title), false));
            // Forty of the 160 meetings are shared. This stands before the skip below so that some
            // of the bare "Standup" meetings are shared as well.
            if (m % 4 == 0) {
                ASSERT_TRUE(store.share_meeting(id, true));
            }
            // Any notes, captions or summary would change the length of these meetings and break
            // their equal ranks.
            if (m % 7 == 0) continue;
            if (m % 3 == 0) {
                ASSERT_TRUE(store.save_notes(id, words(state, 20), 0));
            }
            std::vector<TranscriptSegment> segments;
            for (int i = 0; i < 6; ++i) {
                TranscriptSegment s;
                s.id = fmt::format("{}-{}", id, i);
                s.session_id = id;
                // Captions start 4000 ms apart and last 3500 ms, so they do not overlap: the third
                // runs from 8000 to 11500.
                s.start_ms = static_cast<std::uint64_t>(i) * 4000;
                s.end_ms = s.start_ms + 3500;
                s.text = words(state, 10);
                segments.push_back(std::move(s));
            }
            ASSERT_TRUE(store.insert_segments(segments));
            if (m % 5 == 0) {
                AISummary summary{id + "-sum", id, words(state, 15), "model", "2026-03-01T10:00:00+00:00"};
                ASSERT_TRUE(store.save_summary_with_items_version(summary, {}, SummaryExpectation::unchecked()));
            }
        }
    }

    struct Answer {
        std::string id;
        std::string title;
        std::string snippet;
        bool operator==(const Answer&) const = default;
    };

    // The search as first specified, query for query: the whole match ranked and snippeted at
    // once, then each hit's meeting.
    std::vector<Answer> reference(RawDb& db, const std::string& expression, bool shared_only) {
        // Column -1 lets FTS5 choose which column the snippet comes from, and the two empty
        // strings are the marks around a match. When ?2 is 0 the sharing condition is true for
        // every row. Better matches have smaller bm25 values, so ascending order puts the best
        // first.
        auto search = db.db().prepare(
            "SELECT session_id,snippet(session_search,-1,'','',' … ',24) FROM session_search "
            "WHERE session_search MATCH ?1 AND (?2=0 OR session_id IN (SELECT session_id FROM assistant_meetings)) "
            "ORDER BY bm25(session_search),rowid DESC LIMIT 100");
        EXPECT_TRUE(search) << search.error();
        if (!search) return {};
        search->bind(1, std::string_view(expression)).bind_bool(2, shared_only);
        std::vector<Answer> answers;
        while (true) {
            auto row = search->step();
            EXPECT_TRUE(row) << row.error();
            // A failed step and the end of the rows both stop the loop; the failure has already
            // been recorded above.
            if (!row || !*row) break;
            Answer answer{*search->column_text(0), "", *search->column_text(1)};
            answer.title = db.value("SELECT title FROM sessions WHERE id = '" + answer.id + "'");
            answers.push_back(std::move(answer));
        }
        return answers;
    }

    // Puts the repository's results into the same form as reference(), order included, so the two
    // lists can be compared with a single equality.
    std::vector<Answer> answers(Repository& store, const std::string& query, bool shared_only) {
        auto results = store.search_with_scope(query, shared_only);
        EXPECT_TRUE(results) << results.error();
        std::vector<Answer> out;
        if (results)
            for (const auto& r : *results) out.push_back({r.session.id, r.session.title, r.snippet});
        return out;
    }

    // Queries with their match expressions as the search builds them: one- to three-letter
    // prefixes (the prefix index's sizes and one beyond), whole words, several words.
    struct Query {
        const char* text;
        const char* expression;
    };
    // Each expression is written out by hand and must follow its text: "sy mi" becomes two quoted
    // prefixes joined by AND. A new entry needs both halves, or the comparison would be between
    // different searches.
    static constexpr Query kQueries[] = {
        {"l", R"("l"*)"},
        {"lo", R"("lo"*)"},
        {"lom", R"("lom"*)"},
        {"ka", R"("ka"*)"},
        {"kati", R"("kati"*)"},
        {"standup", R"("standup"*)"},
        {"sy mi", R"("sy"* AND "mi"*)"},
        {"mi ne ru", R"("mi"* AND "ne"* AND "ru"*)"},
    };
};

TEST_F(SearchLibraryTest, AnswersMatchTheWholeRankedQueryAlsoAfterAnOldIndexIsUpgraded) {
    {
        auto store = open_store();
        ASSERT_TRUE(store);
        seed(*store);
    }
    // The index as earlier versions defined it, without a prefix index, holding the same rows.
    RawDb db = raw();
    // The rows are set aside before the table is dropped and return with their old row numbers.
    // Those numbers break ties, so renumbering could reorder equal ranks. SELECT * relies on the
    // kept columns standing in the order of the insert list.
    db.exec(
        "CREATE TABLE kept AS SELECT rowid AS r, session_id, title, notes, transcript, summary FROM session_search;"
        "DROP TABLE session_search;"
        "CREATE VIRTUAL TABLE session_search USING fts5(\n    session_id UNINDEXED, title, notes, transcript, "
        "summary, tokenize='unicode61'\n);"
        "INSERT INTO session_search(rowid, session_id, title, notes, transcript, summary) SELECT * FROM kept;"
        "DROP TABLE kept;");

    std::vector<std::vector<Answer>> expected;
    bool some_query_hits_the_limit = false;
    for (const auto& q : kQueries)
        for (bool shared_only : {false, true}) {
            expected.push_back(reference(db, q.expression, shared_only));
            if (expected.back().size() == 100) some_query_hits_the_limit = true;
        }
    // Guards the test itself: unless some query fills all 100 places, the cut-off among equal
    // ranks would go unchecked. With forty shared meetings, just the unrestricted searches can get
    // there.
    ASSERT_TRUE(some_query_hits_the_limit);

    // Opening the store again performs the upgrade, so the expected answers had to be collected
    // from the old index before this point.
    auto store = open_store();
    ASSERT_TRUE(store);
    EXPECT_THAT(db.value("SELECT sql FROM sqlite_master WHERE name = 'session_search'"),
                ::testing::HasSubstr("prefix='2 3'"));
    // Walks the expected answers in the order they were stored, 16 in all for eight queries with
    // two scopes. Both pairs of loops must keep the same nesting.
    std::size_t next = 0;
    for (const auto& q : kQueries)
        for (bool shared_only : {false, true}) {
            SCOPED_TRACE(fmt::format("{} shared_only={}", q.text, shared_only));
            const auto& want = expected[next++];
            // Two empty lists would also be equal, so each query has to find something for the
            // comparison to mean anything.
            EXPECT_FALSE(want.empty());
            EXPECT_EQ(answers(*store, q.text, shared_only), want);
            EXPECT_EQ(reference(db, q.expression, shared_only), want);  // the new index answers alike
        }
}

}  // namespace
}  // namespace quorla::data::testing

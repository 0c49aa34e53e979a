// Full-text search over titles, notes, transcripts and summaries, and the transcript recompute
// of the batch writers.

#include <algorithm>
#include <optional>

#include <fmt/core.h>

#include "core/utf8.h"
#include "data/fts5_tokenizer.h"
#include "data/repository.h"
#include "data/schema.h"
#include "data/session_sql.h"

namespace quorla::data {

namespace {

// Bounds the cost of one query: words past this are ignored.
constexpr std::size_t kMaxSearchWords = 24;

// A quoted FTS5 term with a trailing star: inside the quotes no character or word (AND, OR,
// NOT, NEAR, parentheses) has a special meaning, and the tokenizer splits the word as it splits
// indexed text, its last token matching as a prefix.
std::string prefix_term(std::string_view word) {
    std::string term = "\"";
    for (char c : word) {
        if (c == '"') term += '"';
        term += c;
    }
    return term + "\"*";
}

// Every word must match, each in any column. A word in which the index's tokenizer finds no
// token ("-", "–", "…") would become an empty prefix term, which FTS5 matches against nothing,
// emptying the whole result; such words are left out. An empty result means nothing to search.
Result<std::string> match_expression(sqlite::Database& db, const std::vector<std::string_view>& words) {
    TRY_ASSIGN(auto tokenizer, Fts5Tokenizer::open(db, "unicode61"));
    std::string expression;
    for (auto word : words) {
        TRY_ASSIGN(bool searchable, tokenizer.has_token(word));
        if (!searchable) continue;
        if (!expression.empty()) expression += " AND ";
        expression += prefix_term(word);
    }
    return expression;
}

// A statement used across several holds of the store's lock. SQLite is opened without its own
// mutex, so finalizing it is use of the connection too: that happens under the lock, on
// every way out.
class StatementUnderLock {
public:
    StatementUnderLock(std::mutex& mutex, sqlite::Statement statement)
        : m_mutex(mutex), m_statement(std::move(statement)) {}
    StatementUnderLock(const StatementUnderLock&) = delete;
    StatementUnderLock& operator=(const StatementUnderLock&) = delete;
    ~StatementUnderLock() {
        std::lock_guard lock(m_mutex);
        m_statement.reset();
    }

    // Only while holding the lock.
    sqlite::Statement& get() { return *m_statement; }
    std::mutex& mutex() { return m_mutex; }

private:
    std::mutex& m_mutex;
    std::optional<sqlite::Statement> m_statement;
};

}  // namespace

Status Repository::reindex_transcripts(sqlite::Database& db, std::vector<std::string> session_ids) {
    std::sort(session_ids.begin(), session_ids.end());
    session_ids.erase(std::unique(session_ids.begin(), session_ids.end()), session_ids.end());
    {
        TRY_ASSIGN(auto update,
                   db.prepare(fmt::format(
                       "UPDATE session_search SET transcript={} WHERE rowid=(SELECT rowid FROM sessions WHERE id=?1)",
                       schema::search_transcript_sql("?1"))));
        for (const auto& id : session_ids) {
            update.reset();
            update.bind(1, std::string_view(id));
            TRY(update.run());
        }
    }
    return db.execute("UPDATE search_index_state SET deferred=0 WHERE id=1");
}

Result<std::vector<SearchResult>> Repository::search_with_scope(std::string_view query, bool shared_only) {
    auto words = utf8::split_white_space(query);
    if (words.size() > kMaxSearchWords) words.resize(kMaxSearchWords);
    if (words.empty()) return std::vector<SearchResult>{};

    struct Hit {
        std::string session_id;
        std::string snippet;
    };
    std::vector<Hit> hits;
    std::optional<StatementUnderLock> read_meeting;
    {
        auto [lock, db] = reader();
        TRY_ASSIGN(auto expression, match_expression(db, words));
        if (expression.empty()) return std::vector<SearchResult>{};
        // The inner query ranks every match and keeps the best 100 (equal ranks: the newer row
        // first); only those get a snippet. The outer match is needed for the snippet; "+rowid"
        // keeps FTS5 from taking the IN list as rowid lookups, each running the whole match again.
        // Snippet: the text of snippet(session_search,-1,'','',' … ',24) (the best column, no
        // highlight marks, " … " where text was left out, at most 24 tokens), found in one pass
        // over the row's hits.
        TRY_ASSIGN(
            auto search,
            db.prepare(
                "SELECT session_id,plain_snippet(session_search,' … ',24) FROM session_search "
                "WHERE session_search MATCH ?1 AND +rowid IN (SELECT rowid FROM session_search "
                "WHERE session_search MATCH ?1 AND (?2=0 OR session_id IN (SELECT session_id FROM assistant_meetings)) "
                "ORDER BY bm25(session_search),rowid DESC LIMIT 100) "
                "ORDER BY bm25(session_search),rowid DESC"));
        search.bind(1, std::string_view(expression)).bind_bool(2, shared_only);
        while (true) {
            TRY_ASSIGN(bool row, search.step());
            if (!row) break;
            Hit hit;
            TRY_ASSIGN(hit.session_id, search.column_text(0));
            TRY_ASSIGN(auto snippet, search.column_optional_text(1));
            hit.snippet = snippet.value_or("");
            hits.push_back(std::move(hit));
        }
        if (hits.empty()) return std::vector<SearchResult>{};
        TRY_ASSIGN(auto read, db.prepare("SELECT " + kSessionColumns + " FROM sessions WHERE id = ?1"));
        read_meeting.emplace(*lock.mutex(), std::move(read));
    }

    // Each meeting is read under the lock again, one at a time, so that other work on the store
    // can go between the reads; one deleted meanwhile is left out. One statement serves all
    // reads; it is reset after each, so no read transaction stays open between them.
    std::vector<SearchResult> results;
    results.reserve(hits.size());
    for (auto& hit : hits) {
        std::lock_guard lock(read_meeting->mutex());
        auto& read = read_meeting->get();
        read.reset();
        read.bind(1, std::string_view(hit.session_id));
        auto found = read.step();
        if (!found) return std::unexpected(std::move(found).error());
        if (!*found) continue;
        auto session = read_session(read);
        read.reset();
        if (!session) return std::unexpected(std::move(session).error());
        results.push_back(SearchResult{std::move(*session), std::move(hit.snippet)});
    }
    return results;
}

}  // namespace quorla::data

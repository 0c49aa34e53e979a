// Full-text search over titles, notes, transcripts and summaries, and the transcript recompute
// of the batch writers.

#include <algorithm>

#include <fmt/core.h>

#include "core/utf8.h"
#include "data/fts5_tokenizer.h"
#include "data/repository.h"
#include "data/schema.h"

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

}  // namespace

Status Repository::reindex_transcripts(sqlite::Database& db, std::vector<std::string> session_ids) {
    std::sort(session_ids.begin(), session_ids.end());
    session_ids.erase(std::unique(session_ids.begin(), session_ids.end()), session_ids.end());
    {
        TRY_ASSIGN(auto update, db.prepare(fmt::format(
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
    {
        std::lock_guard lock(m_mutex);
        TRY_ASSIGN(auto expression, match_expression(m_db, words));
        if (expression.empty()) return std::vector<SearchResult>{};
        // Snippet: the engine picks the column; no highlight marks; " … " where text was left
        // out; at most 24 tokens. Equal ranks put the newer row first.
        TRY_ASSIGN(auto search, m_db.prepare(
            "SELECT session_id,snippet(session_search,-1,'','',' … ',24) FROM session_search "
            "WHERE session_search MATCH ?1 AND (?2=0 OR session_id IN (SELECT session_id FROM assistant_meetings)) "
            "ORDER BY bm25(session_search),rowid DESC LIMIT 100"));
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
    }

    // Each meeting is read under the lock again; one deleted meanwhile is left out.
    std::vector<SearchResult> results;
    results.reserve(hits.size());
    for (auto& hit : hits) {
        TRY_ASSIGN(auto session, get_session(hit.session_id));
        if (!session) continue;
        results.push_back(SearchResult{std::move(*session), std::move(hit.snippet)});
    }
    return results;
}

}  // namespace quorla::data

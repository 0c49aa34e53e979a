#include "data/plain_snippet.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "data/fts5_api.h"

namespace quorla::data {

namespace {

// Scores as the engine's snippet() does: 1000 for the first hit of each phrase in a window, 1 for
// each further hit; a window that starts at a sentence start earns 100 more (120 at the column's
// first token).
constexpr int kNewPhraseScore = 1000;
constexpr int kRepeatScore = 1;
constexpr int kSentenceBonus = 100;
constexpr int kFirstSentenceBonus = 120;

struct Hit {
    int phrase;
    int offset;  // token position in its column
};

// The hits of one column that fall in [start, start + length): moved only forward, so each hit
// enters and leaves once however many windows are scored.
class Window {
public:
    Window(const std::vector<Hit>& hits, int phrases, int length)
        : m_hits(hits), m_seen(static_cast<std::size_t>(phrases), 0), m_length(length) {}

    // `start` never goes back between calls.
    void move_to(std::int64_t start) {
        const std::int64_t end = start + m_length;
        while (m_end < m_hits.size() && m_hits[m_end].offset < end) {
            if (m_seen[static_cast<std::size_t>(m_hits[m_end].phrase)]++ == 0) ++m_phrases;
            ++m_end;
        }
        while (m_begin < m_end && m_hits[m_begin].offset < start) {
            if (--m_seen[static_cast<std::size_t>(m_hits[m_begin].phrase)] == 0) --m_phrases;
            ++m_begin;
        }
    }

    int score() const {
        const int count = static_cast<int>(m_end - m_begin);
        return m_phrases * kNewPhraseScore + (count - m_phrases) * kRepeatScore;
    }

    // The last hit inside, in hit order; only while the window holds one.
    const Hit& last() const { return m_hits[m_end - 1]; }

private:
    const std::vector<Hit>& m_hits;
    std::vector<int> m_seen;  // hits of each phrase inside
    int m_length;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    int m_phrases = 0;  // phrases with at least one hit inside
};

// Token positions at which a sentence starts: the first token, and every token preceded by
// white space that follows a full stop or a colon. Keeps each token's byte range too, so that
// the chosen window's text needs no second pass; stops after token `last`.
struct SentenceFinder {
    const char* text = nullptr;
    int last = 0;
    int position = 0;
    std::vector<int> starts;
    std::vector<int> token_begin;
    std::vector<int> token_end;

    static int on_token(void* context, int flags, const char*, int, int start, int end) {
        auto* self = static_cast<SentenceFinder*>(context);
        if (flags & fts5::kTokenColocated) return SQLITE_OK;
        if (self->position == 0) {
            self->starts.push_back(0);
        } else {
            int i = start - 1;
            char c = 0;
            for (; i >= 0; --i) {
                c = self->text[i];
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            }
            if (i != start - 1 && (c == '.' || c == ':')) self->starts.push_back(self->position);
        }
        self->token_begin.push_back(start);
        self->token_end.push_back(end);
        return self->position++ == self->last ? SQLITE_DONE : SQLITE_OK;
    }
};

// Byte offsets of the first and last token of the chosen window.
struct RangeFinder {
    int first_token = 0;
    int last_token = 0;
    int position = 0;
    int first_byte = 0;  // the column's start when the window starts at its first token
    int last_byte = -1;  // end of the last token; -1 while not reached

    static int on_token(void* context, int flags, const char*, int, int start, int end) {
        auto* self = static_cast<RangeFinder*>(context);
        if (flags & fts5::kTokenColocated) return SQLITE_OK;
        const int position = self->position++;
        if (self->first_token > 0 && position == self->first_token) self->first_byte = start;
        if (position == self->last_token) {
            self->last_byte = end;
            return SQLITE_DONE;
        }
        return SQLITE_OK;
    }
};

bool tokenized(int rc) { return rc == SQLITE_OK || rc == SQLITE_DONE; }

struct Best {
    int score = 0;
    int column = 0;
    int start = 0;
    int column_size = 0;
};

// Byte ranges of a column's first tokens, from the sentence pass.
struct TokenRanges {
    int column = -1;
    std::vector<int> begin;
    std::vector<int> end;
};

// Finds the best window of one column, as snippet() would while walking that column's hits.
// Leaves the byte ranges of the column's tokens in `ranges` when it tokenized the column.
int score_column(const fts5::ExtensionApi* api, fts5::Context* fts, int column, const std::vector<Hit>& hits,
                 const std::vector<int>& phrase_sizes, int max_tokens, Best& best, TokenRanges& ranges) {
    int column_size = 0;
    if (int rc = api->xColumnSize(fts, column, &column_size); rc != SQLITE_OK) return rc;
    SentenceFinder sentences;
    // No window reaches past the last hit's position plus a window.
    sentences.last = hits.back().offset + max_tokens;
    if (column_size > max_tokens) {
        int size = 0;
        if (int rc = api->xColumnText(fts, column, &sentences.text, &size); rc != SQLITE_OK) return rc;
        if (sentences.text && size > 0) {
            if (int rc = api->xTokenize(fts, sentences.text, size, &sentences, SentenceFinder::on_token);
                !tokenized(rc))
                return rc;
        }
    }
    const Best before = best;
    const int phrases = static_cast<int>(phrase_sizes.size());
    Window at_hit(hits, phrases, max_tokens);
    Window at_sentence(hits, phrases, max_tokens);
    std::size_t sentence = 0;
    for (const Hit& hit : hits) {
        if (hit.offset > column_size) return SQLITE_CORRUPT_VTAB;
        // The window that starts at this hit, then shifted to centre its hits, kept inside the column.
        at_hit.move_to(hit.offset);
        int score = at_hit.score();
        const std::int64_t first = hit.offset;
        const std::int64_t last =
            std::int64_t{at_hit.last().offset} + phrase_sizes[static_cast<std::size_t>(at_hit.last().phrase)];
        std::int64_t start = first - (max_tokens - (last - first)) / 2;
        if (start + max_tokens > column_size) start = column_size - max_tokens;
        if (start < 0) start = 0;
        if (score > best.score) best = {score, column, static_cast<int>(start), column_size};

        // The window that starts at the sentence holding this hit, when that starts earlier.
        if (sentences.starts.empty()) continue;
        while (sentence + 1 < sentences.starts.size() && sentences.starts[sentence + 1] <= hit.offset) ++sentence;
        const int sentence_start = sentences.starts[sentence];
        if (sentence_start >= hit.offset) continue;
        at_sentence.move_to(sentence_start);
        score = at_sentence.score() + (sentence_start == 0 ? kFirstSentenceBonus : kSentenceBonus);
        if (score > best.score) best = {score, column, sentence_start, column_size};
    }
    if (best.column == column && best.score != before.score && !sentences.token_begin.empty())
        ranges = {column, std::move(sentences.token_begin), std::move(sentences.token_end)};
    return SQLITE_OK;
}

int make_snippet(const fts5::ExtensionApi* api, fts5::Context* fts, std::string_view ellipsis, int max_tokens,
                 std::string& out, bool& is_null) {
    const int columns = api->xColumnCount(fts);
    const int phrases = api->xPhraseCount(fts);
    std::vector<int> phrase_sizes(static_cast<std::size_t>(phrases > 0 ? phrases : 0));
    for (int p = 0; p < phrases; ++p) phrase_sizes[static_cast<std::size_t>(p)] = api->xPhraseSize(fts, p);

    // The row's hits come ordered by column, then position.
    int count = 0;
    if (int rc = api->xInstCount(fts, &count); rc != SQLITE_OK) return rc;
    std::vector<std::vector<Hit>> by_column(static_cast<std::size_t>(columns > 0 ? columns : 0));
    for (int i = 0; i < count; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) return rc;
        if (column < 0 || column >= columns || phrase < 0 || phrase >= phrases) return SQLITE_CORRUPT_VTAB;
        by_column[static_cast<std::size_t>(column)].push_back({phrase, offset});
    }

    Best best;
    TokenRanges ranges;
    for (int column = 0; column < columns; ++column) {
        const auto& hits = by_column[static_cast<std::size_t>(column)];
        if (hits.empty()) continue;
        if (int rc = score_column(api, fts, column, hits, phrase_sizes, max_tokens, best, ranges); rc != SQLITE_OK)
            return rc;
    }

    const char* text = nullptr;
    int size = 0;
    if (int rc = api->xColumnText(fts, best.column, &text, &size); rc != SQLITE_OK) return rc;
    if (best.column_size == 0) {
        if (int rc = api->xColumnSize(fts, best.column, &best.column_size); rc != SQLITE_OK) return rc;
    }
    if (!text) {
        is_null = true;
        return SQLITE_OK;
    }
    RangeFinder range;
    range.first_token = best.start;
    range.last_token = best.start + max_tokens - 1;
    if (ranges.column == best.column) {
        const auto known = static_cast<int>(ranges.begin.size());
        if (range.first_token > 0 && range.first_token < known)
            range.first_byte = ranges.begin[static_cast<std::size_t>(range.first_token)];
        if (range.last_token < known) range.last_byte = ranges.end[static_cast<std::size_t>(range.last_token)];
    } else if (size > 0) {
        if (int rc = api->xTokenize(fts, text, size, &range, RangeFinder::on_token); !tokenized(rc)) return rc;
    }
    if (best.start > 0) out += ellipsis;
    const std::string_view column_text(text, static_cast<std::size_t>(size));
    const auto first_byte = static_cast<std::size_t>(range.first_byte);
    if (range.last_token >= best.column_size - 1 || range.last_byte < 0) {
        out += column_text.substr(first_byte);
    } else {
        out += column_text.substr(first_byte, static_cast<std::size_t>(range.last_byte) - first_byte);
        out += ellipsis;
    }
    return SQLITE_OK;
}

void plain_snippet(const fts5::ExtensionApi* api, fts5::Context* fts, sqlite3_context* result, int arg_count,
                   sqlite3_value** args) {
    if (arg_count != 2) {
        sqlite3_result_error(result, "wrong number of arguments to function plain_snippet()", -1);
        return;
    }
    const auto* ellipsis = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const int max_tokens = sqlite3_value_int(args[1]);
    if (max_tokens < 1) {
        sqlite3_result_error(result, "plain_snippet() needs at least one token", -1);
        return;
    }
    std::string out;
    bool is_null = false;
    int rc = SQLITE_OK;
    // Called from SQLite's frames, which nothing may unwind through.
    if (const auto thrown = guarded([&] {
            try {
                rc = make_snippet(api, fts, ellipsis ? ellipsis : "", max_tokens, out, is_null);
            } catch (const std::bad_alloc&) {
                rc = SQLITE_NOMEM;
            }
        })) {
        log_thrown("Search snippet", *thrown);
        rc = SQLITE_ERROR;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
    } else if (is_null) {
        sqlite3_result_null(result);
    } else {
        sqlite3_result_text64(result, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
}

}  // namespace

Status register_plain_snippet(sqlite::Database& db) {
    TRY_ASSIGN(auto* api, fts5::api(db.handle()));
    if (int rc = api->xCreateFunction(api, "plain_snippet", nullptr, plain_snippet, nullptr); rc != SQLITE_OK)
        return fail(sqlite3_errstr(rc));
    return {};
}

}  // namespace quorla::data

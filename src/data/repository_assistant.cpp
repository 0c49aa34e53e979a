// The store's side of local assistant runs: snapshots and their staleness check, the commit of
// an assistant's summary (only while its snapshot is current), and the material for drafting a
// follow-up email from an action item.

#include <unordered_set>

#include "core/ids.h"
#include "core/time.h"
#include "core/utf8.h"
#include "data/assistant_snapshot.h"
#include "data/outcome_text.h"
#include "data/repository.h"
#include "data/summary_rows.h"
#include "data/text_checks.h"

namespace quorla::data {

namespace {

// Counted in bytes, so a title in a non-Latin script reaches the limit with fewer characters.
constexpr std::size_t kMaxSuggestedTitleBytes = 200;
constexpr std::size_t kMaxCitedExcerpts = 6;
// Passed to SQLite's substr, which counts characters of text and not bytes. With six excerpts at
// most, the quoted material stays within 12000 characters.
constexpr int kExcerptChars = 2000;

// The label is stored with the summary as its model. Every client other than ChatGpt gets the
// second label, so a new client needs its own case here.
std::string_view model_label(ai::AssistantClient client) {
    return client == ai::AssistantClient::ChatGpt ? "ChatGPT account (Codex)" : "Claude account (Claude Code)";
}

// Only a placeholder title made at recording start gives way to the assistant's suggestion.
std::optional<std::string_view> new_title(const AssistantSnapshot& snapshot, const data::SummaryResult& result) {
    if (!snapshot.title.starts_with("Recording ") || !result.suggested_title) return std::nullopt;
    const std::string& suggested = *result.suggested_title;
    // An unsuitable suggestion is dropped, not shortened. The size is checked before trimming, so
    // surrounding spaces count towards the limit.
    if (suggested.size() > kMaxSuggestedTitleBytes || text::has_control(suggested)) return std::nullopt;
    // The result is a view and not a copy, so the SummaryResult must outlive its use.
    const auto trimmed = utf8::trim_lenient(suggested);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Opens no transaction of its own and relies on the caller's, so that the count and the inserts
// see one state and a failure halfway leaves no partial list. All items share created_at, so
// sorting by that column does not preserve their order.
Status insert_action_items(sqlite::Database& db, const std::string& session_id,
                           const std::vector<data::ExtractedActionItem>& items, std::string_view created_at) {
    // A meeting that has any item (archived and done ones too) keeps its list as the user left it.
    TRY_ASSIGN(auto existing, count_action_items(db, session_id));
    if (existing != 0) return {};
    TRY_ASSIGN(
        auto insert,
        db.prepare(
            "INSERT INTO action_items(id,session_id,title,description,assigned_to,due_date,priority,status,created_at) "
            "VALUES(?1,?2,?3,?4,?5,?6,?7,'pending',?8)"));
    for (const auto& item : items) {
        insert.reset();
        // Kept in a named variable because the statement is given only a view of it, which must
        // stay valid until the insert has run.
        const std::string id = new_uuid_v4();
        insert.bind(1, std::string_view(id))
            .bind(2, std::string_view(session_id))
            .bind(3, std::string_view(item.title))
            .bind(4, item.description)
            .bind(5, item.assigned_to)
            .bind(6, item.suggested_due_date)
            .bind(7, std::string_view(item.priority))
            .bind(8, created_at);
        TRY(insert.run());
    }
    return {};
}

}  // namespace

Result<AssistantSnapshot> Repository::assistant_snapshot(std::string_view session_id) {
    auto [lock, db] = reader();
    // Only to read one state; the transaction is rolled back when it goes out of scope.
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin_read(db));
    return assistant::snapshot(db, session_id);
}

// Takes a new snapshot and compares fingerprints. The answer holds only for that moment, as the
// lock is released before returning; commit_assistant_summary therefore repeats the comparison
// inside its write transaction.
Status Repository::ensure_assistant_snapshot_current(const AssistantSnapshot& snapshot) {
    TRY_ASSIGN(auto fresh, assistant_snapshot(snapshot.session_id));
    if (fresh.fingerprint != snapshot.fingerprint)
        return fail("The meeting or privacy settings changed. Review them before summarizing again.");
    return {};
}

// Stores the summary, its action items and possibly a new title as one unit. Any error before the
// final commit leaves the store as it was, and the summary is returned only once it has been
// committed.
Result<AISummary> Repository::commit_assistant_summary(const AssistantSnapshot& snapshot,
                                                       const data::SummaryResult& result, ai::AssistantClient client) {
    // Runs before the lock is taken, so a result that fails validation never holds up other
    // writers.
    TRY(assistant::validate_result(result, snapshot));

    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(m_db));
    // Re-read inside the write transaction, so the comparison and the writes see one state.
    TRY_ASSIGN(auto fresh, assistant::snapshot(m_db, snapshot.session_id));
    if (fresh.fingerprint != snapshot.fingerprint)
        return fail(
            "The meeting or summary changed while the assistant was working. Your edits were kept; summarize again "
            "when ready.");

    // The creation time is taken once and passed on to the action items, so the summary and its
    // items carry the same timestamp.
    AISummary summary{new_uuid_v4(), snapshot.session_id, result.content, std::string(model_label(client)),
                      now_rfc3339()};
    TRY(replace_summary_row(m_db, summary));
    TRY(insert_action_items(m_db, summary.session_id, result.action_items, summary.created_at));
    // No usable suggestion is not an error: the meeting keeps its title and the summary is still
    // committed.
    if (auto title = new_title(snapshot, result)) {
        TRY_ASSIGN(auto rename, m_db.prepare("UPDATE sessions SET title=?2 WHERE id=?1"));
        rename.bind(1, std::string_view(summary.session_id)).bind(2, *title);
        TRY(rename.run());
    }
    TRY(transaction.commit());
    return summary;
}

// Collects the material for one email draft. The inner joins need an action item that belongs to
// the same meeting as the draft, so an unlinked draft, another channel and an unknown id all end
// in the same error. A meeting without a row of cloud controls reads as mode 'manual' with
// revision 0.
Result<FollowUpSource> Repository::follow_up_source(std::string_view draft_id) {
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query,
               db.prepare("SELECT d.session_id,d.revision,a.id,a.title,a.description,a.assigned_to,a.due_date,s.title,"
                          "COALESCE(c.mode,'manual'),COALESCE(c.revision,0) FROM outcome_drafts d "
                          "JOIN action_items a ON a.id=d.action_item_id AND a.session_id=d.session_id "
                          "JOIN sessions s ON s.id=d.session_id "
                          "LEFT JOIN meeting_cloud_controls c ON c.session_id=d.session_id "
                          "WHERE d.id=?1 AND d.channel='email'"));
    query.bind(1, draft_id);
    TRY_ASSIGN(bool row, query.step());
    if (!row) return fail("Open a saved email draft linked to an action item.");

    FollowUpSource out;
    TRY_ASSIGN(auto session_id, query.column_text(0));
    // Both revisions come from the same row as the texts, so they identify the state this material
    // was read from.
    TRY_ASSIGN(out.draft_revision, query.column_int64(1));
    TRY_ASSIGN(out.action_item_id, query.column_text(2));
    TRY_ASSIGN(auto action_title, query.column_text(3));
    TRY_ASSIGN(auto description, query.column_optional_text(4));
    TRY_ASSIGN(auto owner, query.column_optional_text(5));
    TRY_ASSIGN(auto due_date, query.column_optional_text(6));
    TRY_ASSIGN(auto meeting_title, query.column_text(7));
    TRY_ASSIGN(auto mode, query.column_text(8));
    TRY_ASSIGN(out.controls_revision, query.column_int64(9));
    // Checked before any transcript text is read, so a refused meeting returns no excerpts.
    if (mode == "local_only") return fail("AI drafting is off for this Local Only meeting.");

    // A missing description becomes empty text. The ids drive the lookups below, and the remaining
    // text becomes action_details.
    auto split = workspace::split_transcript_citations(description.value_or(""));

    // Only final segments of the draft's own meeting are quoted; a citation that finds none
    // still uses up one of the lookups.
    Json excerpts = Json::array();
    {
        TRY_ASSIGN(
            auto excerpt,
            db.prepare(
                "SELECT substr(text,1,?3) FROM transcript_segments WHERE id=?1 AND session_id=?2 AND is_final=1"));
        // Holds views into split.ids, so that list must stay unchanged while the set is in use.
        std::unordered_set<std::string_view> seen;
        for (const auto& id : split.ids) {
            // The limit applies to distinct ids. For A, A, B, C, D, E, F, G the second A is
            // skipped at no cost, A to F are looked up and G is not. If B finds no segment, five
            // excerpts result and G is still left out.
            if (seen.size() == kMaxCitedExcerpts) break;
            if (!seen.insert(id).second) continue;
            excerpt.reset();
            // Binding the draft's session as well keeps an id cited from another meeting from
            // bringing in that meeting's text.
            excerpt.bind(1, std::string_view(id))
                .bind(2, std::string_view(session_id))
                .bind(3, std::int64_t{kExcerptChars});
            TRY_ASSIGN(bool found, excerpt.step());
            if (!found) continue;
            TRY_ASSIGN(auto text, excerpt.column_text(0));
            excerpts.push_back(std::move(text));
        }
    }

    // The excerpts keep the order in which the description first cites them. The session id is
    // left out of this object, while the item id and revisions sit beside it in the result.
    out.source = Json::object();
    out.source["meeting_title"] = std::move(meeting_title);
    out.source["action_title"] = std::move(action_title);
    out.source["action_details"] = std::move(split.text);
    out.source["action_owner"] = owner;
    out.source["due_date"] = due_date;
    out.source["cited_excerpts"] = std::move(excerpts);
    return out;
}

}  // namespace quorla::data

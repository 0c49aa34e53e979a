/*
 * Builds the JSON text that announces a meeting's summary, reading the meeting, its summary and
 * its open action items through the given connection. build_payload reads the meeting's row first
 * and then calls work_action_items; both pass titles and other free text through bounded() before
 * storing it, while ids and times go in as they are. A failed read ends the build with its error,
 * and no partial payload is returned.
 */
#include "data/follow_up_payload.h"

#include "core/utf8.h"
#include "data/text_checks.h"

namespace quorla::data::follow_ups {

namespace {

// These limits count UTF-8 bytes, not characters, and apply before JSON escaping, so a text with
// many quotes or line feeds takes more room in the final body.
constexpr std::size_t kTitleBytes = 500;
constexpr std::size_t kSummaryBytes = 18'000;
constexpr std::size_t kItemDescriptionBytes = 1'000;
constexpr std::size_t kItemAssigneeBytes = 200;
constexpr std::size_t kItemDueDateBytes = 100;
constexpr std::string_view kEllipsis = "…";

// An absent text becomes JSON null, not an empty string, so a reader can tell the two apart.
Json bounded_or_null(const std::optional<std::string>& text, std::size_t max_bytes) {
    return text ? Json(bounded(*text, max_bytes)) : Json(nullptr);
}

}  // namespace

std::string bounded(std::string_view text, std::size_t max_bytes) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = utf8::next_code_point(text, i);
        // Dropped before the length is measured, so removed characters do not use up the limit.
        if (text::is_control(c) && c != '\t' && c != '\n' && c != '\r') continue;
        kept.append(text.substr(start, i - start));
    }
    if (kept.size() <= max_bytes) return kept;
    // The ellipsis takes 3 bytes in UTF-8, so a limit of 500 leaves 497 for the text. The test
    // keeps the unsigned subtraction from wrapping around when the limit is smaller than the
    // ellipsis.
    const std::size_t room = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
    std::string cut(text::prefix_within(kept, room));
    cut += kEllipsis;
    return cut;
}

// Items created at the same time are ordered by id, so the cut at 20 picks the same ones whenever
// the data is unchanged. With no matching item the result is an empty array, and an error on a
// later row discards the items gathered before it.
Result<Json> work_action_items(sqlite::Database& db, std::string_view session_id) {
    TRY_ASSIGN(
        auto query,
        db.prepare("SELECT title,description,assigned_to,due_date FROM action_items WHERE session_id=?1 "
                   "AND status IN ('pending','in_progress') AND trim(title)<>'' ORDER BY created_at,id LIMIT 20"));
    query.bind(1, session_id);
    Json items = Json::array();
    while (true) {
        TRY_ASSIGN(bool row, query.step());
        if (!row) return items;
        TRY_ASSIGN(auto title, query.column_text(0));
        TRY_ASSIGN(auto description, query.column_optional_text(1));
        TRY_ASSIGN(auto assigned_to, query.column_optional_text(2));
        TRY_ASSIGN(auto due_date, query.column_optional_text(3));
        Json item = Json::object();
        item["title"] = bounded(title, kTitleBytes);
        item["description"] = bounded_or_null(description, kItemDescriptionBytes);
        item["assigned_to"] = bounded_or_null(assigned_to, kItemAssigneeBytes);
        item["due_date"] = bounded_or_null(due_date, kItemDueDateBytes);
        items.push_back(std::move(item));
    }
}

Result<std::string> build_payload(sqlite::Database& db, std::string_view event_id, std::string_view session_id,
                                  std::string_view timestamp) {
    // The summary text is `content` unless that is null or empty, and `summary` otherwise. The
    // inner join gives no row for a meeting without a summary, so that case fails below just like
    // an unknown id.
    TRY_ASSIGN(auto query, db.prepare("SELECT s.title,s.started_at,s.ended_at,COALESCE(NULLIF(a.content,''),a.summary) "
                                      "FROM sessions s JOIN ai_summaries a ON a.session_id=s.id WHERE s.id=?1"));
    query.bind(1, session_id);
    TRY_ASSIGN(bool row, query.step());
    if (!row) return fail("Query returned no rows");
    TRY_ASSIGN(auto title, query.column_text(0));
    TRY_ASSIGN(auto started_at, query.column_text(1));
    TRY_ASSIGN(auto ended_at, query.column_optional_text(2));
    TRY_ASSIGN(auto summary, query.column_text(3));
    TRY_ASSIGN(auto items, work_action_items(db, session_id));

    Json data = Json::object();
    data["meeting_id"] = session_id;
    data["title"] = bounded(title, kTitleBytes);
    data["started_at"] = std::move(started_at);
    data["ended_at"] = ended_at;
    data["summary"] = bounded(summary, kSummaryBytes);
    data["action_items"] = std::move(items);

    Json payload = Json::object();
    payload["eventId"] = event_id;
    payload["name"] = "meeting.summary_ready";
    payload["timestamp"] = timestamp;
    payload["data"] = std::move(data);
    return to_compact_json(payload);
}

}  // namespace quorla::data::follow_ups

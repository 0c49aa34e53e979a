// The user's notes and the meeting's summary: optimistic saves, generated and pasted
// summaries with the meeting's first action items, edits, and the older summary layout.

#include <fmt/core.h>

#include "core/ids.h"
#include "core/json.h"
#include "core/time.h"
#include "core/utf8.h"
#include "data/meeting_gone.h"
#include "data/repository.h"
#include "data/summary_rows.h"

namespace quorla::data {

namespace {

constexpr std::size_t kMaxPastedBytes = 1'000'000;

// A column of the older layout holding a JSON array of strings; anything else is no entries.
std::vector<std::string> string_list(const sqlite::Statement& row, int index) {
    auto text = row.column_text(index);
    if (!text) return {};
    auto value = parse_json(*text);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> entries;
    for (const auto& element : *value) {
        if (!element.is_string()) return {};
        entries.push_back(element.get<std::string>());
    }
    return entries;
}

// The older layout kept an overview and two lists in their own columns; they read as the
// Markdown the current layout stores. Entries are copied as they are.
std::string render_older_layout(const sqlite::Statement& row) {
    std::string overview = row.column_text(2).value_or("");
    auto points = string_list(row, 3);
    auto items = string_list(row, 4);

    std::string markdown = "### Meeting Overview\n\n" + overview + "\n";
    if (!points.empty()) {
        markdown += "\n### Key Discussion Points\n\n";
        for (const auto& point : points) markdown += "- " + point + "\n";
    }
    if (!items.empty()) {
        markdown += "\n### Action Items\n\n";
        for (const auto& item : items) markdown += "- [ ] " + item + "\n";
    }
    return markdown;
}

}  // namespace

Result<Session> Repository::save_notes(std::string_view session_id, std::string_view notes,
                                       std::int64_t expected_revision) {
    {
        std::lock_guard lock(m_mutex);
        TRY_ASSIGN(
            auto update,
            m_db.prepare(
                "UPDATE sessions SET notes=?2,notes_revision=notes_revision+1 WHERE id=?1 AND notes_revision=?3"));
        update.bind(1, session_id).bind(2, notes).bind(3, expected_revision);
        TRY(update.run());
        // A missing meeting reads the same as a stale revision: the window must reload.
        if (m_db.changes() != 1) return fail("Notes changed in another window. Reload the note before saving.");
    }
    TRY_ASSIGN(auto session, get_session(session_id));
    if (!session) return meeting_gone();
    return std::move(*session);
}

Status Repository::save_summary_with_items_version(const AISummary& summary, const std::vector<ActionItem>& items,
                                                   const SummaryExpectation& expectation) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(m_db));

    if (expectation.kind != SummaryExpectation::Kind::Unchecked) {
        TRY_ASSIGN(auto stored, stored_summary_version(m_db, summary.session_id));
        const bool holds = expectation.kind == SummaryExpectation::Kind::NoSummary
                               ? !stored
                               : stored && *stored == expectation.created_at;
        if (!holds) return fail(std::string(kSummaryChangedDuringGeneration));
    }

    TRY(replace_summary_row(m_db, summary));

    // Only a meeting's first summary brings action items: a later one must not duplicate or
    // revive items the user already edited, archived or deleted.
    TRY_ASSIGN(auto existing, count_action_items(m_db, summary.session_id));
    if (existing == 0 && !items.empty()) {
        TRY_ASSIGN(auto insert,
                   m_db.prepare("INSERT INTO action_items (id, session_id, title, description, assigned_to, due_date, "
                                "priority, status, "
                                "created_at, completed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
        for (const auto& item : items) {
            insert.reset();
            insert.bind(1, std::string_view(item.id))
                .bind(2, std::string_view(item.session_id))
                .bind(3, std::string_view(item.title))
                .bind(4, item.description)
                .bind(5, item.assigned_to)
                .bind(6, item.due_date)
                .bind(7, stored_value(item.priority))
                .bind(8, stored_value(item.status))
                .bind(9, std::string_view(item.created_at))
                .bind(10, item.completed_at);
            TRY(insert.run());
        }
    }
    return transaction.commit();
}

Result<std::optional<AISummary>> Repository::get_summary(std::string_view session_id) {
    auto [lock, db] = reader();
    TRY_ASSIGN(
        auto query,
        db.prepare("SELECT id, session_id, summary, talking_points, action_items, model_used, created_at, content "
                   "FROM ai_summaries WHERE session_id = ?1"));
    query.bind(1, session_id);
    TRY_ASSIGN(bool row, query.step());
    if (!row) return std::optional<AISummary>{};

    AISummary summary;
    // Text of spaces is content too; only NULL or '' marks a row of the older layout.
    auto content = query.column_text(7);
    summary.content = content && !content->empty() ? std::move(*content) : render_older_layout(query);
    TRY_ASSIGN(summary.id, query.column_text(0));
    TRY_ASSIGN(summary.session_id, query.column_text(1));
    TRY_ASSIGN(summary.model_used, query.column_text(5));
    TRY_ASSIGN(summary.created_at, query.column_text(6));
    return std::optional<AISummary>(std::move(summary));
}

Result<AISummary> Repository::import_assistant_summary(std::string_view session_id, std::string_view content,
                                                       std::string_view model_label,
                                                       std::optional<std::string_view> expected_created_at) {
    if (content.size() > kMaxPastedBytes || utf8::is_blank(content))
        return fail("Paste a summary of 1–1,000,000 bytes before saving.");
    TRY_ASSIGN(auto session, get_session(session_id));
    if (!session) return meeting_gone();

    // Stored exactly as pasted, not trimmed.
    AISummary summary{new_uuid_v4(), std::string(session_id), std::string(content), std::string(model_label),
                      now_rfc3339()};
    auto expectation = expected_created_at ? SummaryExpectation::version(std::string(*expected_created_at))
                                           : SummaryExpectation::no_summary();
    TRY_CTX(save_summary_with_items_version(summary, {}, expectation),
            "Could not save the pasted summary. Reload if the summary changed: ");
    return summary;
}

Result<AISummary> Repository::edit_summary(std::string_view session_id, std::string_view summary_id,
                                           std::string_view content, std::string_view expected_created_at) {
    {
        std::lock_guard lock(m_mutex);
        // The new created_at is the summary's new version; the older-layout columns stay.
        TRY_ASSIGN(
            auto update,
            m_db.prepare(
                "UPDATE ai_summaries SET content=?3,created_at=?4 WHERE session_id=?1 AND id=?2 AND created_at=?5"));
        const std::string version = now_rfc3339();
        update.bind(1, session_id)
            .bind(2, summary_id)
            .bind(3, content)
            .bind(4, std::string_view(version))
            .bind(5, expected_created_at);
        TRY(update.run());
        if (m_db.changes() != 1) return fail("Summary changed. Reload it before saving.");
    }
    TRY_ASSIGN(auto summary, get_summary(session_id));
    if (!summary) return fail("Summary no longer exists");
    return std::move(*summary);
}

}  // namespace quorla::data

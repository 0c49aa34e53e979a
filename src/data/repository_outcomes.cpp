// Outcome drafts: listing, creation that a retried request (same request key) cannot repeat,
// revision-checked saves, and the user's preferred mail and calendar applications. The rule
// checks run before the lock is taken; bodies are cleaned of citations on write and on read.

#include "core/ids.h"
#include "core/time.h"
#include "core/utf8.h"
#include "data/outcome_text.h"
#include "data/repository.h"

namespace quorla::data {

namespace {

// Order matters: read_outcome picks these up by position, 0 for id to 11 for updated_at, so a
// column moved or inserted here has to move there as well. The request key is left out because no
// caller gets it back.
constexpr std::string_view kDraftColumns =
    "id,session_id,action_item_id,channel,recipient,subject,body,due_date,status,revision,created_at,updated_at";

// The result borrows the characters of the string it is given, so that string must outlive it.
// Here it wraps fields of a request or draft that stays alive for the whole call.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The column is one of two fixed names, never text from the caller.
std::string_view app_column(Channel channel) {
    // Any channel other than Email ends up on the calendar column.
    return channel == Channel::Email ? "outcome_email_app" : "outcome_calendar_app";
}

}  // namespace

// Expects a row the statement has already stepped to, selected with kDraftColumns. Both the
// listing and the retry lookup of create_outcome go through it, so they clean and fail alike: the
// first unreadable column ends the read.
Result<OutcomeDraft> Repository::read_outcome(const sqlite::Statement& row) {
    OutcomeDraft d;
    TRY_ASSIGN(d.id, row.column_text(0));
    TRY_ASSIGN(d.session_id, row.column_text(1));
    TRY_ASSIGN(d.action_item_id, row.column_optional_text(2));
    TRY_ASSIGN(d.channel, row.column_text(3));
    TRY_ASSIGN(d.recipient, row.column_text(4));
    TRY_ASSIGN(d.subject, row.column_text(5));
    // Held in a local first, since cleaning depends on the channel as well as the text.
    TRY_ASSIGN(auto body, row.column_text(6));
    TRY_ASSIGN(d.due_date, row.column_optional_text(7));
    TRY_ASSIGN(d.status, row.column_text(8));
    TRY_ASSIGN(d.revision, row.column_int64(9));
    TRY_ASSIGN(d.created_at, row.column_text(10));
    TRY_ASSIGN(d.updated_at, row.column_text(11));
    // Whatever an older version or another process stored, callers never see citations in an
    // email or calendar body.
    d.body = workspace::clean_outcome_body(d.channel, body);
    return d;
}

Result<std::vector<OutcomeDraft>> Repository::outcomes() {
    // The lock is declared before the query, so the statement is finalized while the connection is
    // still held.
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query,
               db.prepare("SELECT " + std::string(kDraftColumns) + " FROM outcome_drafts ORDER BY updated_at DESC"));
    return sqlite::read_rows(query, read_outcome);
}

// The key lookup, the owner check and the insert share one lock and one transaction. Two calls
// with the same key in this process therefore run one after the other, and the second finds the
// first one's row instead of inserting again.
Result<OutcomeDraft> Repository::create_outcome(const NewOutcome& request) {
    TRY(workspace::validate_outcome(request.channel, request.subject, request.body, view(request.due_date)));
    TRY(workspace::validate_recipient(request.recipient));
    TRY(workspace::validate_request_key(view(request.idempotency_key)));

    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(m_db));

    // Without a key there is nothing to recognize a retry by, and each call makes a new draft.
    if (request.idempotency_key) {
        TRY_ASSIGN(auto lookup, m_db.prepare("SELECT " + std::string(kDraftColumns) +
                                             " FROM outcome_drafts WHERE idempotency_key=?1"));
        lookup.bind(1, std::string_view(*request.idempotency_key));
        TRY_ASSIGN(bool found, lookup.step());
        if (found) {
            // A retry returns the draft as it is now; the retried texts are neither compared
            // nor applied.
            TRY_ASSIGN(auto existing, read_outcome(lookup));
            // A key counts as a retry only for the same meeting, channel and action. Reusing an
            // email draft's key for a calendar draft in the same meeting is refused, not answered
            // with the email.
            if (existing.session_id == request.session_id && existing.channel == request.channel &&
                existing.action_item_id == request.action_item_id)
                return existing;
            return fail("That request key already belongs to a different draft.");
        }
    }

    if (request.action_item_id) {
        TRY_ASSIGN(auto owner, m_db.prepare("SELECT session_id FROM action_items WHERE id=?1"));
        owner.bind(1, std::string_view(*request.action_item_id));
        TRY_ASSIGN(bool found, owner.step());
        // Stays empty when the action does not exist. An empty optional never equals a string, so
        // an unknown action is refused by the same comparison as one from another meeting.
        std::optional<std::string> session_id;
        if (found) {
            TRY_ASSIGN(session_id, owner.column_text(0));
        }
        if (session_id != request.session_id) return fail("The source action must belong to this meeting.");
    }

    OutcomeDraft draft;
    draft.id = new_uuid_v4();
    draft.session_id = request.session_id;
    draft.action_item_id = request.action_item_id;
    draft.channel = request.channel;
    draft.recipient = request.recipient;
    draft.subject = std::string(utf8::trim_lenient(request.subject));
    draft.body = workspace::clean_outcome_body(request.channel, request.body);
    draft.due_date = request.due_date;
    // Status and revision are not in the insert's column list, so the row takes them from the
    // table's defaults. The draft is returned without being read back, so these two values must
    // agree with those defaults; save_outcome later compares the revision.
    draft.status = "draft";
    draft.revision = 0;
    draft.created_at = now_rfc3339();
    draft.updated_at = draft.created_at;
    {
        // The inner block finalizes the insert before the commit.
        TRY_ASSIGN(
            auto insert,
            m_db.prepare(
                "INSERT INTO outcome_drafts(id,session_id,action_item_id,channel,recipient,subject,body,due_date,"
                "created_at,updated_at,idempotency_key) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?9,?10)"));
        // Ten values fill eleven columns: ?9 is used for both created_at and updated_at, so a new
        // draft starts with the two equal.
        insert.bind(1, std::string_view(draft.id))
            .bind(2, std::string_view(draft.session_id))
            .bind(3, draft.action_item_id)
            .bind(4, std::string_view(draft.channel))
            .bind(5, std::string_view(draft.recipient))
            .bind(6, std::string_view(draft.subject))
            .bind(7, std::string_view(draft.body))
            .bind(8, draft.due_date)
            .bind(9, std::string_view(draft.created_at))
            .bind(10, request.idempotency_key);
        TRY(insert.run());
    }
    TRY(transaction.commit());
    return draft;
}

// Replaces every editable field at once, so the caller passes a complete draft carrying the
// revision it loaded. The source action and the creation time are not written.
Result<OutcomeDraft> Repository::save_outcome(const OutcomeDraft& draft) {
    TRY(workspace::validate_outcome(draft.channel, draft.subject, draft.body, view(draft.due_date)));
    if (!workspace::is_outcome_status(draft.status)) return fail("Unknown outcome status.");
    TRY(workspace::validate_recipient(draft.recipient));

    OutcomeDraft saved = draft;
    saved.subject = std::string(utf8::trim_lenient(draft.subject));
    saved.body = workspace::clean_outcome_body(draft.channel, draft.body);
    saved.updated_at = now_rfc3339();

    std::lock_guard lock(m_mutex);
    // One statement: of two saves from the same revision, the later changes nothing.
    TRY_ASSIGN(
        auto update,
        m_db.prepare("UPDATE outcome_drafts SET channel=?2,recipient=?3,subject=?4,body=?5,due_date=?6,status=?7,"
                     "revision=revision+1,updated_at=?8 WHERE id=?1 AND revision=?9 AND session_id=?10"));
    // With revision 3 stored and two editors holding it, the first save makes it 4; the second
    // still asks for 3 and matches no row. The meeting id is part of the match too, so a save
    // cannot move a draft to another meeting.
    update.bind(1, std::string_view(saved.id))
        .bind(2, std::string_view(saved.channel))
        .bind(3, std::string_view(saved.recipient))
        .bind(4, std::string_view(saved.subject))
        .bind(5, std::string_view(saved.body))
        .bind(6, saved.due_date)
        .bind(7, std::string_view(saved.status))
        .bind(8, std::string_view(saved.updated_at))
        .bind(9, draft.revision)
        .bind(10, std::string_view(saved.session_id));
    TRY(update.run());
    // The count belongs to the connection's latest change, so it is read before the lock is
    // released. A deleted draft gives 0 as well and gets the same message.
    if (m_db.changes() != 1)
        return fail("This draft changed. Reload it before saving; your text has not been overwritten.");
    // Mirrors revision+1 in the statement: a draft sent with 3 comes back with 4, ready for the
    // next save without a reload.
    saved.revision += 1;
    return saved;
}

// An empty optional is a success and means no application is chosen; only a missing settings row
// is an error.
Result<std::optional<std::string>> Repository::outcome_app(Channel channel) {
    auto [lock, db] = reader();
    // A column name cannot be a bound parameter, so it is joined into the text.
    TRY_ASSIGN(auto query, db.prepare("SELECT " + std::string(app_column(channel)) + " FROM user_settings WHERE id=1"));
    TRY_ASSIGN(bool row, query.step());
    if (!row) return fail("Query returned no rows");
    return query.column_optional_text(0);
}

// Passing no application stores NULL, which outcome_app then reports as no choice.
Status Repository::set_outcome_app(Channel channel, std::optional<std::string_view> app_id) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto update,
               m_db.prepare("UPDATE user_settings SET " + std::string(app_column(channel)) + "=?1 WHERE id=1"));
    update.bind(1, app_id);
    return update.run();
}

}  // namespace quorla::data

// Each editor's write as a kept edit, built from a plain record of what the user wrote: the
// command bodies build their edits here, and so does the start that reads back the edits a
// previous run kept on disk, so both write the same way.
#include "app/audio_cleanup_signal.h"
#include "app/commands/kept_write.h"
#include "data/outcome_records.h"
#include "data/records.h"
#include "data/repository.h"
#include "data/store_refusal.h"

namespace quorla::app {

namespace {

// Turns a plain JSON record into an Edit that can be written to the store now or later.
// edit_from_record picks a builder by the record's "op"; the builder parses what the user wrote,
// fills the common fields through base, and attaches a write closure that owns copies of the
// values. Where the store checks for concurrent changes, the closure takes a separate version
// object, and next_version derives the following one after a write has landed. A malformed record
// fails while the edit is built, before the store is touched.
Result<std::string> text_of(const Json& record, const char* key) {
    auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return fail(std::string("The kept edit has no ") + key);
    return found->get<std::string>();
}

// A landed summary's id and date are what the next edit of it must send.
Json summary_version(const Json&, const Json& answer) {
    return Json{{"summaryId", answer.at("id")}, {"expectedDate", answer.at("created_at")}};
}

// Fills what every kind of edit has. The record is kept whole, in the form edit_from_record takes,
// so the same edit can be built from it again.
Edit base(std::string session_id, std::string field, EditKind kind, Json record) {
    Edit edit;
    edit.session_id = std::move(session_id);
    edit.field = std::move(field);
    edit.kind = kind;
    edit.record = std::move(record);
    return edit;
}

Result<Edit> notes_edit(const Json& record) {
    TRY_ASSIGN(std::string session_id, text_of(record, "sessionId"));
    TRY_ASSIGN(std::string text, text_of(record, "text"));
    Edit edit = base(session_id, "notes", EditKind::Notes, record);
    edit.token_key = "revision";
    edit.shown = text;
    // The texts are captured by value because the write may run long after the record passed in
    // here is gone. The revision is not captured: it arrives with each call, so a repeated write
    // can carry a newer one.
    edit.write = [session_id, text](data::Repository& store, const Json& version) -> Result<Json> {
        // A missing revision reads as null, fails the integer check and stops the write before the
        // store is called. The version must itself be an object, since value() throws on other
        // JSON types.
        const Json& revision = version.value("revision", Json());
        if (!revision.is_number_integer()) return fail("The kept notes have no revision");
        TRY_ASSIGN(auto session, store.save_notes(session_id, text, revision.get<std::int64_t>()));
        return Json(session);
    };
    // The answer's "notes_revision" is stored under "revision", the key the write above reads: an
    // answer with 5 gives {"revision": 5}.
    edit.next_version = [](const Json&, const Json& answer) { return Json{{"revision", answer.at("notes_revision")}}; };
    return edit;
}

Result<Edit> summary_edit(const Json& record) {
    TRY_ASSIGN(std::string session_id, text_of(record, "sessionId"));
    TRY_ASSIGN(std::string content, text_of(record, "content"));
    Edit edit = base(session_id, "summary", EditKind::Summary, record);
    edit.token_key = "expectedDate";
    edit.write = [session_id, content](data::Repository& store, const Json& version) -> Result<Json> {
        const Json& id = version.value("summaryId", Json());
        const Json& date = version.value("expectedDate", Json());
        // Editing needs an existing summary, so a version without an id is answered as a summary
        // that is gone, while a missing date has its own error.
        if (!id.is_string()) return fail("Summary no longer exists");
        if (!date.is_string()) return fail("The kept summary has no date");
        TRY_ASSIGN(auto summary,
                   store.edit_summary(session_id, id.get<std::string>(), content, date.get<std::string>()));
        return Json(summary);
    };
    edit.next_version = summary_version;
    return edit;
}

// Shares the field "summary" and the kind with summary_edit, so only the record's "op" tells the
// two apart. Unlike that edit it needs no summary id, because the text may be the meeting's first
// summary.
Result<Edit> pasted_summary_edit(const Json& record) {
    TRY_ASSIGN(std::string session_id, text_of(record, "sessionId"));
    TRY_ASSIGN(std::string content, text_of(record, "content"));
    TRY_ASSIGN(std::string label, text_of(record, "label"));
    Edit edit = base(session_id, "summary", EditKind::Summary, record);
    edit.token_key = "expectedDate";
    edit.write = [session_id, content, label](data::Repository& store, const Json& version) -> Result<Json> {
        const Json& date = version.value("expectedDate", Json());
        // A date that is absent or not a string is passed on as no expected date instead of
        // failing.
        std::optional<std::string> expected_date;
        if (date.is_string()) expected_date = date.get<std::string>();
        // The view points into expected_date, so that string has to outlive this call.
        TRY_ASSIGN(auto summary, store.import_assistant_summary(
                                     session_id, content, label,
                                     expected_date ? std::optional<std::string_view>(*expected_date) : std::nullopt));
        return Json(summary);
    };
    // The version produced here also holds the summary's id, which this write ignores but a later
    // summary_edit requires.
    edit.next_version = summary_version;
    return edit;
}

Result<Edit> title_edit(const Json& record) {
    TRY_ASSIGN(std::string session_id, text_of(record, "sessionId"));
    TRY_ASSIGN(std::string title, text_of(record, "title"));
    Edit edit = base(session_id, "title", EditKind::Title, record);
    edit.shown = title;
    // A title has no revision: the version is ignored and no next_version is set.
    edit.write = [session_id, title](data::Repository& store, const Json&) -> Result<Json> {
        // A refusal the rename is kept for is answered as it is: the name is not lost, only late.
        if (auto renamed = store.rename_session(session_id, title); !renamed) {
            if (data::is_store_refusal(renamed.error())) return std::unexpected(renamed.error());
            return std::unexpected("Failed to rename session: " + renamed.error());
        }
        return nullptr;
    };
    return edit;
}

Result<Edit> speaker_name_edit(const Json& record) {
    TRY_ASSIGN(std::string session_id, text_of(record, "sessionId"));
    TRY_ASSIGN(std::string speaker_id, text_of(record, "speakerId"));
    TRY_ASSIGN(std::string name, text_of(record, "name"));
    // The speaker's id is part of the field, so renames of two speakers in one meeting stay
    // separate edits: "speaker:a" and "speaker:b".
    Edit edit = base(session_id, "speaker:" + speaker_id, EditKind::SpeakerName, record);
    edit.shown = name;
    edit.write = [session_id, speaker_id, name](data::Repository& store, const Json&) -> Result<Json> {
        TRY(store.rename_speaker(session_id, speaker_id, name));
        return nullptr;
    };
    return edit;
}

Result<Edit> passage_edit(const Json& record) {
    TRY_ASSIGN(std::string session_id, text_of(record, "sessionId"));
    TRY_ASSIGN(std::string segment_id, text_of(record, "segmentId"));
    TRY_ASSIGN(std::string text, text_of(record, "text"));
    Edit edit = base(session_id, "segment:" + segment_id, EditKind::Passage, record);
    edit.token_key = "revision";
    edit.shown = text;
    // The store finds the passage by its segment id alone; the session id serves only to file the
    // edit under its meeting.
    edit.write = [segment_id, text](data::Repository& store, const Json& version) -> Result<Json> {
        const Json& revision = version.value("revision", Json());
        if (!revision.is_number_integer()) return fail("The kept passage has no revision");
        TRY(store.edit_segment(segment_id, text, revision.get<std::int64_t>()));
        return nullptr;
    };
    // The write answers null, so the next revision is computed from the one sent: 3 gives 4. This
    // relies on edit_segment raising the revision by exactly one.
    edit.next_version = [](const Json& version, const Json&) {
        return Json{{"revision", version.at("revision").get<std::int64_t>() + 1}};
    };
    return edit;
}

Result<Edit> action_item_edit(const Json& record) {
    auto found = record.find("item");
    if (found == record.end()) return fail("The kept edit has no item");
    TRY_ASSIGN(data::ActionItem item, data::action_item_from_json(*found));
    // Reads the item's ids before the closure below moves the item away; the order of these
    // statements matters.
    Edit edit = base(item.session_id, "action-item:" + item.id, EditKind::ActionItem, record);
    edit.shown = *found;
    edit.write = [item = std::move(item)](data::Repository& store, const Json&) -> Result<Json> {
        if (auto updated = store.update_action_item(item); !updated)
            return fail("Failed to update action item: " + updated.error());
        return nullptr;
    };
    return edit;
}

Result<Edit> settings_edit(const Json& record) {
    auto found = record.find("settings");
    if (found == record.end()) return fail("The kept edit has no settings");
    TRY_ASSIGN(data::UserSettings settings, data::user_settings_from_json(*found));
    // Settings belong to no meeting, hence the empty session id.
    Edit edit = base("", "settings", EditKind::Settings, record);
    edit.shown = *found;
    edit.write = [settings = std::move(settings)](data::Repository& store, const Json&) -> Result<Json> {
        // A store refusal passes through unchanged so that it can still be recognised by its text;
        // other errors get a prefix. Both return here, so the audio cleanup is signalled only
        // after a successful save.
        if (auto saved = store.update_settings(settings); !saved) {
            if (data::is_store_refusal(saved.error())) return std::unexpected(saved.error());
            return std::unexpected("Failed to update settings: " + saved.error());
        }
        // A shorter retention may have made audio expire: purge now rather than at the next turn.
        signal_audio_cleanup();
        return nullptr;
    };
    return edit;
}

Result<Edit> outcome_draft_edit(const Json& record) {
    auto found = record.find("draft");
    if (found == record.end()) return fail("The kept edit has no draft");
    TRY_ASSIGN(data::OutcomeDraft draft, data::outcome_draft_from_json(*found));
    // As with the action item, the ids must be read before the draft is moved into the closure.
    Edit edit = base(draft.session_id, "outcome:" + draft.id, EditKind::OutcomeDraft, record);
    edit.token_key = "revision";
    edit.shown = *found;
    edit.write = [draft = std::move(draft)](data::Repository& store, const Json& version) -> Result<Json> {
        const Json& revision = version.value("revision", Json());
        if (!revision.is_number_integer()) return fail("The kept draft has no revision");
        // The captured draft is const inside the closure, so a copy takes the revision. The
        // version's number replaces the one in the record: a draft recorded at 2 and written with
        // version 5 is sent as 5.
        data::OutcomeDraft sent = draft;
        sent.revision = revision.get<std::int64_t>();
        TRY_ASSIGN(auto saved, store.save_outcome(sent));
        return Json(saved);
    };
    edit.next_version = [](const Json&, const Json& answer) { return Json{{"revision", answer.at("revision")}}; };
    return edit;
}

}  // namespace

// The "op" strings are also in the records a previous run left on disk, so renaming one here would
// make those edits fail as an unknown kind. A new kind of edit needs its own line here as well as
// a builder.
Result<Edit> edit_from_record(const Json& record) {
    if (!record.is_object()) return fail("The kept edit is not a record");
    TRY_ASSIGN(std::string op, text_of(record, "op"));
    if (op == "notes") return notes_edit(record);
    if (op == "summary") return summary_edit(record);
    if (op == "pasted-summary") return pasted_summary_edit(record);
    if (op == "title") return title_edit(record);
    if (op == "speaker-name") return speaker_name_edit(record);
    if (op == "passage") return passage_edit(record);
    if (op == "action-item") return action_item_edit(record);
    if (op == "settings") return settings_edit(record);
    if (op == "outcome-draft") return outcome_draft_edit(record);
    return fail("The kept edit is of an unknown kind: " + op);
}

}  // namespace quorla::app

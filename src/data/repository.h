#pragma once
// The meeting store: the only code that issues SQL against the meeting database.
//
// Threading: two SQLite connections, each behind a mutex of its own. Every method that may
// write takes the writer's mutex on entry and holds it until it returns, so each method is
// atomic towards the other threads of this process; a sequence of calls is not. Methods that
// only read run on the reading connection: the write-ahead journal lets them read the last
// commit while a write of this process waits, up to the busy timeout, for another program's
// lock, so no screen waits for that program. The assistant bridge process opens its own
// Repository on the same file; the two share it through the write-ahead journal and a 5 s
// busy timeout.
//
// Definitions are split by concern: repository.cpp (open), schema.cpp (tables and upgrade),
// repository_meetings.cpp, repository_audio.cpp, repository_settings.cpp. A new concern adds
// its methods here and its definitions in a file of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "data/assistant_records.h"
#include "data/cloud_records.h"
#include "data/follow_up_records.h"
#include "data/outcome_records.h"
#include "data/records.h"
#include "data/sqlite.h"
#include "data/store_identity.h"
#include "data/summary_expectation.h"
#include "data/summary_result.h"

namespace quorla::data {

// Where the next page of meetings starts: the (started_at, id) of the last meeting of the
// previous page.
struct SessionCursor {
    std::string started_at;
    std::string id;
};

// What the dashboard's figures read of the store, narrowed to the meetings that started, and
// the action items created, within a span of start texts (from included, until not).
struct ActivityRows {
    std::vector<Session> started_within;  // newest start first
    std::vector<Session> latest;          // the meetings of the latest starts, newest first
    std::uint64_t needing_attention = 0;  // meetings "failed" or "interrupted", of any date
    bool any_meeting = false;
    // Every item not done, most recently created first, then the done items created within
    // the span.
    std::vector<ActionItem> items;
    std::unordered_set<std::string> summarized;  // those of started_within whose summary holds something
};

class Repository {
public:
    // How long a statement waits for the other process's write lock.
    static constexpr std::chrono::milliseconds kBusyTimeout{5'000};

    // Opens (creating when absent) the database at `path` and brings its schema up to date.
    // Returns the database error unchanged on failure; nothing is retried. Tests that hold
    // the write lock from another connection pass a shorter `busy_timeout`.
    static Result<std::unique_ptr<Repository>> open(const std::filesystem::path& path,
                                                    std::chrono::milliseconds busy_timeout = kBusyTimeout);

    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    // For the end of the process only: waits for the calls in progress, moves the write-ahead
    // journal into the database file and closes both connections, so that the file alone holds
    // every meeting (the journal is removed unless another process has the file open). The
    // store's lock stays held from then on: a thread still running blocks on its next call
    // instead of using a closed connection, until the process ends. Definition: repository.cpp.
    Status close_at_exit();

    // Whether the database file was opened for reading only (the file or its folder cannot be
    // written): every write would fail.
    bool read_only();

    // --- The file at the store's path -------------------------------------------------------
    // Another file put at the path while the store is open (a restored backup, a sync tool's
    // replace) or none left there: every commit checks first, and from then on each write is
    // refused as kStoreReplaced (store_refusal.h) instead of going into the old file, until the
    // path names the open file again or one of the two below opens the one there. Definitions:
    // repository.cpp.

    // Whether the path names another file than the open one, or none. Never waits for a call in
    // progress.
    bool replaced();
    // Closes the open file and opens the one now at the path, as open() does (its schema brought
    // up to date). On failure the open file stays open, its writes still refused.
    Status reopen();
    // Writes a copy of the open file at the path (a new file, synced, renamed into place), first
    // moving a file found there to `aside` so that nothing of either is lost; then opens the copy
    // as reopen() does.
    Status put_back(const std::filesystem::path& aside);
    const std::filesystem::path& path() const { return m_path; }

    // --- Meetings -----------------------------------------------------------------------
    // Update methods succeed whether or not a row matched.

    // Stores the record (its expiry is computed on read, never stored). `retention_managed`
    // marks a recording made under audio retention: only such meetings ever get a
    // transcription time and so an expiry.
    Status insert_session(const Session& session, bool retention_managed);
    Status update_session_end(std::string_view id, std::string_view ended_at,
                              std::optional<std::string_view> audio_path);
    // Clears the audio path and the transcription time (the retention clock) together.
    Status clear_audio_path(std::string_view id);
    Status set_session_status(std::string_view id, std::string_view status, std::optional<std::string_view> last_error);
    Status rename_session(std::string_view id, std::string_view title);
    // Renames the meeting only while its title is still `expected`; false when it was not (the
    // meeting is gone or was renamed meanwhile).
    Result<bool> rename_session_if_titled(std::string_view id, std::string_view expected, std::string_view title);

    Result<std::optional<Session>> get_session(std::string_view id);
    // Every meeting, newest start first.
    Result<std::vector<Session>> get_sessions();
    // Up to `page_size` meetings after `cursor` (from the newest without one), ordered by
    // start then id, both descending. A page shorter than its size is the last.
    Result<std::vector<Session>> get_sessions_page(std::uint32_t page_size, const std::optional<SessionCursor>& cursor);
    // Meetings left recording or processing, or with audio but no end; no order.
    Result<std::vector<Session>> interrupted_sessions();
    // Deletes the meeting and, through the cascades, all that belongs to it; then tries to
    // truncate the journal. Leaves the audio file alone (the caller removes it first).
    Status delete_session(std::string_view id);

    // --- Recording audio ----------------------------------------------------------------
    // `recordings_dir` is the data folder's recordings folder. Only files named after their
    // meeting inside it are ever touched (see recording_path.h). Errors are user text.

    // Meetings with a retained regular file, newest first, with the file sizes.
    Result<std::vector<RecordingStorage>> recording_storage(const std::filesystem::path& recordings_dir);
    // Deletes one meeting's recording at the user's request and clears its audio path.
    Status remove_recording_audio(const std::filesystem::path& recordings_dir, std::string_view id);
    // Deletes recordings whose retention ran out by `now_unix` (Unix seconds), skipping the
    // meetings in `skip`. Returns the ids whose audio path was cleared. Holds the lock across
    // the file deletions: run it on the blocking pool.
    Result<std::vector<std::string>> purge_expired_audio(const std::filesystem::path& recordings_dir,
                                                         const std::unordered_set<std::string>& skip,
                                                         std::int64_t now_unix);

    // A gap in a meeting's recording; storing the same source and start again replaces it (a retried
    // write, or a gap that grew).
    Status save_recording_gap(std::string_view id, const RecordingGap& gap);
    // The meeting's gaps in recording order.
    Result<std::vector<RecordingGap>> recording_gaps(std::string_view id);

    // --- Settings -----------------------------------------------------------------------

    // Reads the settings row, forgiving unrecognised stored values.
    Result<UserSettings> get_settings();
    // Writes the whole record. Automatic summaries are stored on only with the API-key route.
    Status update_settings(const UserSettings& settings);

    // --- Transcripts ------------------------------------------------------------------------
    // Live captions (is_final false) are appended in batches; the final transcript replaces
    // every row of the meeting at once and keeps the final transcript it overwrites as a
    // version. Speaker names live apart from the rows and survive every replacement. Writers
    // that span several rows keep the indexed transcript current once per meeting, in their
    // own transaction (see reindex_transcripts). Definitions: repository_transcripts.cpp.

    // Appends a live-caption batch, each row as given (its own meeting, finality, revision).
    // All or nothing; an empty batch changes nothing.
    Status insert_segments(const std::vector<TranscriptSegment>& segments);
    // Every row of the meeting, live and final, by start_ms alone, with speaker names.
    Result<std::vector<TranscriptSegment>> get_segments(std::string_view session_id);
    // Up to 200 live rows after the row id `after`; pass back the page's cursor for the next.
    Result<LiveCaptionPage> get_live_captions(std::string_view session_id, std::int64_t after);
    // Sets (or replaces) the name of a speaker id within the meeting. Checks nothing.
    Status rename_speaker(std::string_view session_id, std::string_view speaker_id, std::string_view name);
    // Replaces one segment's text if its revision is still `expected_revision`, raising it by
    // one. Errors are user text. The caller checks that the segment is the meeting's.
    Status edit_segment(std::string_view segment_id, std::string_view text, std::int64_t expected_revision);
    // Replaces all rows of the meeting with `segments`, stored as final under `session_id`,
    // keeping a previous final transcript as a version and starting the audio retention clock
    // on the first success. An empty list changes nothing. Errors are user text.
    Status replace_transcript(std::string_view session_id, const std::vector<TranscriptSegment>& segments);
    // The 20 newest versions of the meeting, newest first.
    Result<std::vector<TranscriptVersion>> transcript_versions(std::string_view session_id);
    // Brings a version of this meeting back through replace_transcript, which keeps the
    // transcript it overwrites as a newer version. Errors are user text.
    Status restore_transcript(std::string_view session_id, std::int64_t version_id);
    // The segment a summary cites: from the current transcript, else from the newest version
    // that has it (all versions, not only the listed 20); none when no transcript has it.
    Result<std::optional<TranscriptSegment>> citation_source(std::string_view session_id, std::string_view segment_id);
    // The same for many ids at once, in their order (none for an id no transcript has); each
    // transcript is read once however many ids are asked.
    Result<std::vector<std::optional<TranscriptSegment>>> citation_sources(std::string_view session_id,
                                                                           std::span<const std::string> segment_ids);

    // --- Search -----------------------------------------------------------------------------
    // Definitions: repository_search.cpp.

    // Meetings whose title, notes, transcript or summary hold every word of `query` (each word
    // a prefix), best rank first, at most 100, each with a snippet. `shared_only` limits hits
    // to the meetings shared with the assistant bridge. Holds the lock for the index query
    // only; a meeting deleted before it is read is left out. Errors are user text.
    Result<std::vector<SearchResult>> search_with_scope(std::string_view query, bool shared_only);

    // --- Notes and summaries ----------------------------------------------------------------
    // Edits are optimistic: the caller sends back the notes revision or the summary's
    // created_at it last saw, and on a mismatch nothing is written. Definitions:
    // repository_notes.cpp.

    // Saves the notes if their revision is still `expected_revision`; returns the meeting with
    // the new notes and revision. Errors are user text.
    Result<Session> save_notes(std::string_view session_id, std::string_view notes, std::int64_t expected_revision);
    // Stores (or replaces) the meeting's summary and, when the meeting has no action items yet
    // (archived ones count), the given items; all or nothing. A failed expectation is the error
    // kSummaryChangedDuringGeneration.
    Status save_summary_with_items_version(const AISummary& summary, const std::vector<ActionItem>& items,
                                           const SummaryExpectation& expectation);
    // The meeting's summary; a summary of the older column layout is rendered to Markdown on
    // each read and never written back.
    Result<std::optional<AISummary>> get_summary(std::string_view session_id);
    // Stores a summary the user pasted, labelled `model_label`. Without `expected_created_at`
    // the meeting must have no summary. Errors are user text.
    Result<AISummary> import_assistant_summary(std::string_view session_id, std::string_view content,
                                               std::string_view model_label,
                                               std::optional<std::string_view> expected_created_at);
    // Replaces the summary's content if its created_at is still `expected_created_at`; the
    // edit gives it a new created_at. Errors are user text.
    Result<AISummary> edit_summary(std::string_view session_id, std::string_view summary_id, std::string_view content,
                                   std::string_view expected_created_at);

    // --- Action items -----------------------------------------------------------------------
    // An archived item is always done: every write that sets another status unarchives it.
    // Statuses are passed in their stored form ("pending", "in_progress", "done"). Definitions:
    // repository_action_items.cpp.

    // Items of one meeting or of all, optionally of one status (compared exactly), newest first.
    Result<std::vector<ActionItem>> get_action_items(std::optional<std::string_view> session_id,
                                                     std::optional<std::string_view> status);
    // The dashboard's rows, read in one snapshot; `latest` holds up to `latest_count` meetings.
    // Its cost follows the span and the open items, not the size of the store.
    Result<ActivityRows> activity_rows(std::string_view from, std::string_view until, std::size_t latest_count);
    // Writes the editable fields of the item with the record's id (not its meeting, creation
    // time or archive mark). An unknown id changes nothing and succeeds.
    Status update_action_item(const ActionItem& item);
    // Whether a row changed: archiving takes only a done item, unarchiving any existing one.
    Result<bool> set_action_item_archived(std::string_view id, bool archived);
    Status delete_action_item(std::string_view id);
    // Sets status and completion time of every listed item in one transaction; unknown ids are
    // passed over.
    Status bulk_update_action_item_status(const std::vector<std::string>& ids, std::string_view status,
                                          std::optional<std::string_view> completed_at);
    // Open items of all meetings due on or before `cutoff_date` ("YYYY-MM-DD", compared as
    // text), earliest first.
    Result<std::vector<ActionItem>> get_due_action_items(std::string_view cutoff_date);

    // --- Cloud controls and the legacy key --------------------------------------------------
    // Definitions: repository_cloud.cpp.

    // The meeting's controls, the defaults when none were saved. Errors are user text.
    Result<MeetingCloudControls> meeting_cloud_controls(std::string_view session_id);
    // Saves `controls` if the stored revision is still `controls.revision`; returns them with
    // the new revision. Errors are user text.
    Result<MeetingCloudControls> save_meeting_cloud_controls(std::string_view session_id,
                                                             const MeetingCloudControls& controls);
    // The API key an earlier version kept in plain text in the settings row, if still there.
    Result<std::optional<std::string>> legacy_api_key();
    // Whether a legacy key is still stored or the database was not compacted since it was
    // cleared.
    Result<bool> credential_migration_pending();
    // Clears the legacy key and marks the database for compaction; harmless when none is stored.
    Status clear_legacy_api_key();
    // After the key was cleared: truncates the journal, compacts the file and truncates the
    // journal again, so the key's bytes are gone from both files. Holds the lock throughout:
    // run it on the blocking pool. While another connection reads, fails with a sentence and
    // stays pending.
    Status finish_credential_cleanup();

    // --- Assistant runs ---------------------------------------------------------------------
    // A local assistant tool runs for minutes outside the lock; a snapshot's fingerprint, not a
    // lock, guards that time. Errors are user text or the database's. Definitions:
    // repository_assistant.cpp (reads: assistant_snapshot.h).

    // The meeting as an assistant run may see it, read in one transaction.
    Result<AssistantSnapshot> assistant_snapshot(std::string_view session_id);
    // Fails with a sentence when a fresh snapshot's fingerprint differs from `snapshot`'s.
    Status ensure_assistant_snapshot_current(const AssistantSnapshot& snapshot);
    // Checks `result`, then, only while the meeting is exactly as `snapshot` saw it, stores it as
    // the meeting's summary (replacing any), its first action items (only when the meeting has
    // none) and a suggested title (only over a "Recording …" placeholder), all or nothing.
    Result<AISummary> commit_assistant_summary(const AssistantSnapshot& snapshot, const data::SummaryResult& result,
                                               ai::AssistantClient client);
    // What a follow-up email is drafted from: the saved email draft `draft_id`, its action item
    // and up to 6 cited transcript passages.
    Result<FollowUpSource> follow_up_source(std::string_view draft_id);

    // --- Follow-up relay queue --------------------------------------------------------------
    // Events are queued and cancelled by database triggers as summaries and controls are saved;
    // these methods serve the relay delivery loop and its settings. Each runs in one transaction.
    // Definitions: repository_follow_ups.cpp (payload: follow_up_payload.h).

    Result<WorkFollowUpConfig> work_follow_up_config();
    // Empties the queue when disabling or changing the slot, and clears the delivery status.
    // Enabling without a slot fails on the table's check and changes nothing.
    Status set_work_follow_up_config(bool enabled, std::optional<std::string_view> credential_slot);
    // Drops events older than a day (status "failed"), then takes the oldest due event, freezing
    // its payload at the first take. None when nothing is due.
    Result<std::optional<WorkFollowUpEvent>> next_work_follow_up();
    // Deletes the event, or with a delay schedules a retry; records `status` only when the event
    // still existed.
    Status finish_work_follow_up(std::string_view event_id, std::string_view status,
                                 std::optional<std::uint32_t> retry_delay_s);

    // --- Assistant sharing and audit --------------------------------------------------------
    // Definitions: repository_sharing.cpp.

    Result<AssistantPreferences> assistant_preferences();
    // Saves the switches if the stored revision is still `preferences.revision`; returns the
    // record as stored afterwards. A stale revision is a sentence.
    Result<AssistantPreferences> save_assistant_preferences(const AssistantPreferences& preferences);
    Result<std::unordered_set<std::string>> shared_meeting_ids();
    // Sharing twice or unsharing an unshared meeting changes nothing; an unknown meeting fails
    // its foreign key.
    Status share_meeting(std::string_view session_id, bool shared);
    // Appends a record of a bridge tool call and keeps the newest 500. Never fails.
    void audit_assistant(std::string_view tool, std::string_view result);
    // The same for a call made at `created_at` (RFC 3339); the insert's error is returned (the
    // trim's is not), so that a refused record can be written later.
    Status audit_assistant_at(std::string_view created_at, std::string_view tool, std::string_view result);
    // The 10 newest audit records, newest first.
    Result<std::vector<AssistantAudit>> assistant_audit();
    // Meetings whose summary row holds something, in either layout.
    Result<std::unordered_set<std::string>> summarized_ids();

    // --- Outcome drafts ---------------------------------------------------------------------
    // Rule failures are sentences (outcome_text.h) checked before the lock is taken. Email and
    // calendar bodies are stored and read without transcript citations. Definitions:
    // repository_outcomes.cpp.

    // Row reader of the twelve draft columns in field order.
    static Result<OutcomeDraft> read_outcome(const sqlite::Statement& row);
    // Every draft, most recently updated first.
    Result<std::vector<OutcomeDraft>> outcomes();
    // The new draft, or the one an earlier request with the same key made (as it is now).
    Result<OutcomeDraft> create_outcome(const NewOutcome& request);
    // Saves the edited draft if its revision and meeting still match; returns it as saved.
    Result<OutcomeDraft> save_outcome(const OutcomeDraft& draft);
    // The preferred application for the kind, none when no choice is stored.
    Result<std::optional<std::string>> outcome_app(Channel channel);
    // Stores the choice, or clears it without one.
    Status set_outcome_app(Channel channel, std::optional<std::string_view> app_id);

private:
    // Only open() makes a Repository; the tag keeps the constructor usable by make_unique.
    struct OpenTag {
        explicit OpenTag() = default;
    };

public:
    // Opens the reading connection beside `db` (repository_reader.cpp).
    Repository(OpenTag, sqlite::Database db, std::chrono::milliseconds busy_timeout);

private:
    // Row reader for kSessionColumns (session_sql.h); a NULL in a required column or a value
    // of another type fails the read.
    static Result<Session> read_session(const sqlite::Statement& row);

    const std::chrono::milliseconds m_busy_timeout;
    std::mutex m_mutex;
    sqlite::Database m_db;  // guarded by m_mutex

    // The file the connection has open, as the path named it at the open; empty path: not
    // watched. The path is set once, at the open; the identity changes at a reopen.
    static int refuse_commit_if_replaced(void* repository);
    void watch(std::filesystem::path path);
    // reopen() without the lock; callers hold m_mutex.
    Status reopen_locked();
    std::filesystem::path m_path;
    mutable std::mutex m_identity_mutex;
    FileIdentity m_identity;  // guarded by m_identity_mutex

    // A read's connection, locked: the reading one, or the writer's where none could be opened.
    struct Reader {
        std::unique_lock<std::mutex> lock;
        sqlite::Database& db;
    };
    Reader reader();
    // Closes the reading connection for the end of the process; later reads block on its mutex.
    void close_reader_at_exit();
    // A reopen's two halves, with m_mutex and m_read_mutex held: the reading connection lets go
    // of the old file (so that the writer may leave its journal), then, once the new file is
    // open, reads that one; reads share the writer while it has none.
    Status close_reader_for_reopen();
    void open_reader_after_reopen();

    std::mutex m_read_mutex;
    // Opened once, by the constructor; destroyed before m_db, so that the writer is the last
    // connection of the file to close and removes the journal. Guarded by m_read_mutex.
    std::optional<sqlite::Database> m_reader;

    // --- Transcripts and search (internal) ----------------------------------------------------
    // Callers hold the lock of the connection they use.

    // Row reader of the segment queries: id, session_id, start_ms, end_ms, text, is_final,
    // speaker_id, revision, speaker name.
    static Result<TranscriptSegment> read_segment(const sqlite::Statement& row);
    static Result<std::vector<TranscriptSegment>> read_segments(sqlite::Database& db, std::string_view session_id);
    // Recomputes the indexed transcript of each distinct meeting once and clears the deferral
    // flag that batch writers set, inside the caller's transaction on `db`.
    static Status reindex_transcripts(sqlite::Database& db, std::vector<std::string> session_ids);
};

}  // namespace quorla::data

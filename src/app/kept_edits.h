#pragma once
// What the user wrote through an editor (notes, a summary, an action item, a transcript passage,
// a speaker name, a meeting's name) and the store refused as busy or full: kept here, in the
// order it was written, and tried again with back-off until the store takes it, whichever screen
// is open and whether or not the page still exists. A later edit of the same field replaces the
// kept one. A kept edit that the store refuses for another reason on a later try (its revision
// moved on, its meeting went) leaves the list with that reason as its sentence.
//
// Versions: an edit that carries the version of what it changes (the notes' revision, a
// passage's revision, the summary's date) is written against the version the page sent. Once
// a kept edit lands, an edit that still sends the version the page had before it is written
// against the version the kept edit produced: the page had not heard of it yet, and the
// edit is the user's own later one.
//
// On disk: every change of the list is also written to a small journal beside the store
// (app/edit_journal.h) before the refusal is answered, so a kept edit outlives the process (a
// logout's SIGTERM, a kill); the next start reads it back and lands it by the same rules.
//
// Threading: any thread. Writes go one at a time; a retry never waits for another program's
// lock, and reading the list never waits for a write.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "data/store_refusal.h"

namespace quorla::data {
class Repository;
}
namespace quorla::platform {
class EventSink;
}

namespace quorla::app {

class Runtime;

// The journal's file in the data folder, beside the meeting store.
inline constexpr std::string_view kEditJournalFileName = "velmo_quint.db-kept";

// The pauses between the tries of a kept edit; the last one repeats.
inline const std::vector<std::chrono::milliseconds> kKeptEditRetryDelays = {
    std::chrono::seconds(1), std::chrono::seconds(2),  std::chrono::seconds(4),
    std::chrono::seconds(8), std::chrono::seconds(16), std::chrono::seconds(30)};

// What an edit changes, for the quit question and the page.
enum class EditKind { Notes, Summary, Title, SpeakerName, Passage, ActionItem, Settings, OutcomeDraft };
// The kind's name where the page reads it ("notes", "speaker-name", ...).
std::string_view edit_kind_name(EditKind kind);

struct Edit {
    std::string session_id;
    // What it changes, one per meeting: "notes", "summary", "title", "speaker:<id>",
    // "segment:<id>", "action-item:<id>"; a later edit of the same field replaces a kept one.
    // The user's settings belong to no meeting: their session id is empty, their field
    // "settings".
    std::string field;
    EditKind kind = EditKind::Notes;
    // The version the write is made against, as the page sent it: an object whose `token_key`
    // member is compared (empty key: the write carries no version and the last one wins).
    Json version = Json::object();
    std::string token_key;
    // What the page may show in place of the stored value while the edit is kept (the notes'
    // text, so that an editor opened meanwhile shows what was typed); null: nothing.
    Json shown;
    // The write itself, against `version` (possibly a later one than the page sent).
    std::function<Result<Json>(data::Repository&, const Json& version)> write;
    // The version a landed write leaves, in the shape of `version`, from the version it was
    // written against and its answer.
    std::function<Json(const Json& version, const Json& answer)> next_version;
    // What the user wrote, as a record the edit can be built again from after a restart
    // ({op, ...}); null: the edit is kept in memory only.
    Json record;
};

// Builds an edit again from its record (without its version).
using EditMaker = std::function<Result<Edit>(const Json& record)>;

class EditJournal;

class KeptEdits {
public:
    KeptEdits();
    ~KeptEdits();
    KeptEdits(const KeptEdits&) = delete;
    KeptEdits& operator=(const KeptEdits&) = delete;

    // Where retries run, where the list's changes are told (`kept-edits-changed`) and which
    // store the writes go to (asked at each write); made once at set-up, the first call wins.
    // All must outlive every timer of the runtime.
    void attach(Runtime& runtime, platform::EventSink& events,
                std::function<std::shared_ptr<data::Repository>()> repository);
    // Reads back the edits a previous run kept in the journal at `path` (built again with
    // `make`), tries them at once by the same rules as any kept edit, and from now on keeps
    // the list there as well. Answers what the first screen says about it: the edits
    // recovered and where they stand, or the journal's fault; empty when there was nothing.
    std::string recover(std::filesystem::path path, EditMaker make);
    // Whether every kept edit is in the journal as well (false without one).
    bool kept_on_disk() const;
    // The record of the kept edit of a meeting's field; null when none is kept.
    Json kept_record(const std::string& session_id, const std::string& field) const;
    // Tests shorten the pauses.
    void set_retry_delays(std::vector<std::chrono::milliseconds> delays);

    // Writes `edit` now: after the kept edits of its meeting, which are tried first. A write the
    // store refuses as busy or full (or one kept behind an earlier edit of its meeting that is
    // still refused) is kept and its refusal answered; every other answer is the write's own.
    // It waits for another program's lock only while nothing is kept.
    Result<Json> write(Edit edit);

    // Tries the kept edits now (the store has a file again), then with the pauses from the first.
    void retry();

    // Drops every kept edit of a meeting that is gone.
    void forget_meeting(const std::string& session_id);

    // {edits: [{sessionId, field, kind, title, value?}], refused: [{sessionId, field, kind, title, message}]}
    Json state() const;
    // How many edits are kept.
    std::size_t count() const;
    // The quit question's sentence naming what is kept ("Notes of “Budget review”, a speaker
    // name"); empty when nothing is.
    std::string unsaved_summary() const;

private:
    struct Kept {
        Edit edit;
        Json page_token;    // the version's token as the page sent it
        std::string title;  // the meeting's name when the edit was kept
    };
    struct Refused {
        Edit edit;
        std::string title;
        std::string message;
    };
    struct Landed {
        Json page_token;
        Json version;
    };

    // Tries the kept edits in order, without waiting for a lock, up to the first the store
    // refuses again. Callers hold m_write_mutex.
    void flush_locked();
    Result<Json> try_write(const Edit& edit, const Json& version);
    void rebase(Edit& edit);
    void keep(Edit edit, Json page_token);
    void schedule();
    void retry_now();
    void changed();
    // Writes the list to the journal; callers hold no lock.
    void persist();
    std::string title_of(const std::string& session_id);

    // Held by each write, so edits land in the order they were made.
    std::mutex m_write_mutex;
    mutable std::mutex m_mutex;
    std::vector<Kept> m_kept;                                                // guarded by m_mutex
    std::vector<Refused> m_refused;                                          // guarded by m_mutex
    std::map<std::string, Landed> m_landed;                                  // guarded by m_mutex; by meeting and field
    std::vector<std::chrono::milliseconds> m_delays = kKeptEditRetryDelays;  // guarded by m_mutex
    std::size_t m_tries = 0;                                                 // guarded by m_mutex
    Error m_last_refusal{std::string(data::kStoreBusy), ErrorKind::StoreBusy};  // guarded by m_mutex
    std::uint64_t m_timer_generation = 0;                                       // guarded by m_mutex
    Runtime* m_runtime = nullptr;                                               // guarded by m_mutex
    platform::EventSink* m_events = nullptr;                                    // guarded by m_mutex
    std::function<std::shared_ptr<data::Repository>()> m_repository;            // guarded by m_mutex
    // Held by each write of the journal, so the file holds the latest list.
    mutable std::mutex m_journal_mutex;
    std::unique_ptr<EditJournal> m_journal;  // guarded by m_journal_mutex
    std::atomic<bool> m_on_disk{false};
    // A retry's timer that runs out after this object is gone does nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace quorla::app

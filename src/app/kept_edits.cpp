/*
 * Passes the user's edits to the meeting store and keeps those it refuses, in order, until it
 * takes them. write() first flushes the kept edits, then tries the new one; a refusal queues it,
 * starts a timer and saves the queue through the journal. Timer, retry() and recover() all empty
 * the queue through flush_locked, which moves on past edits that fail for another reason and
 * records them as refused. m_write_mutex puts store writes in order, while m_mutex guards the
 * lists and is released during store and journal writes.
 */
#include "app/kept_edits.h"

#include <algorithm>
#include <cctype>

#include <asio/steady_timer.hpp>

#include "app/edit_journal.h"
#include "app/runtime.h"
#include "core/log.h"
#include "data/repository.h"
#include "data/sqlite.h"
#include "data/store_refusal.h"
#include "platform/event_sink.h"
#include "platform/events.h"

namespace quorla::app {

std::string_view edit_kind_name(EditKind kind) {
    switch (kind) {
        case EditKind::Notes: return "notes";
        case EditKind::Summary: return "summary";
        case EditKind::Title: return "title";
        case EditKind::SpeakerName: return "speaker-name";
        case EditKind::Passage: return "passage";
        case EditKind::ActionItem: return "action-item";
        case EditKind::Settings: return "settings";
        case EditKind::OutcomeDraft: return "outcome-draft";
    }
    return "notes";
}

namespace {

std::string quoted(const std::string& title) { return "\u201c" + title + "\u201d"; }

// "a speaker name", "2 speaker names".
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    if (count == 1) return std::string(one);
    return std::to_string(count) + " " + std::string(many);
}

// "notes of “Budget review”, a speaker name": what a list of edits changes, as a sentence's part.
std::string named(const std::vector<std::pair<EditKind, std::string>>& edits) {
    std::vector<std::string> parts;
    std::map<EditKind, std::size_t> others;
    for (const auto& [kind, title] : edits) {
        switch (kind) {
            case EditKind::Notes: parts.push_back("notes of " + quoted(title)); break;
            case EditKind::Summary: parts.push_back("the summary of " + quoted(title)); break;
            case EditKind::Title: parts.push_back("the new name of " + quoted(title)); break;
            case EditKind::Settings: parts.push_back("your settings"); break;
            default: ++others[kind]; break;
        }
    }
    for (const auto& [kind, count] : others) {
        switch (kind) {
            case EditKind::SpeakerName: parts.push_back(counted(count, "a speaker name", "speaker names")); break;
            case EditKind::Passage:
                parts.push_back(counted(count, "a transcript passage", "transcript passages"));
                break;
            case EditKind::ActionItem: parts.push_back(counted(count, "an action item", "action items")); break;
            case EditKind::OutcomeDraft: parts.push_back(counted(count, "an outcome draft", "outcome drafts")); break;
            default: break;
        }
    }
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

std::string capitalized(std::string text) {
    // The cast matters: toupper is undefined for the negative values a plain char can have.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Store messages may bring their own end mark, so "Disk full" gains a stop and "Try again!" stays
// as it is.
std::string with_full_stop(std::string text) {
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    return text;
}

}  // namespace

KeptEdits::KeptEdits() = default;
KeptEdits::~KeptEdits() = default;

void KeptEdits::attach(Runtime& runtime, platform::EventSink& events,
                       std::function<std::shared_ptr<data::Repository>()> repository) {
    std::lock_guard lock(m_mutex);
    // Only the first call counts. Runtime and events are kept as plain pointers and must outlive
    // their use here.
    if (m_runtime) return;
    m_runtime = &runtime;
    m_events = &events;
    m_repository = std::move(repository);
}

void KeptEdits::set_retry_delays(std::vector<std::chrono::milliseconds> delays) {
    std::lock_guard lock(m_mutex);
    // An empty list is ignored because schedule() indexes up to size() - 1.
    if (!delays.empty()) m_delays = std::move(delays);
}

// Holds m_write_mutex from the flush to the end, so no other write or retry gets in between. A
// store refusal is returned to the caller although the edit is now kept; any other failure is
// returned and the edit is not kept.
Result<Json> KeptEdits::write(Edit edit) {
    std::lock_guard writing(m_write_mutex);
    // Comes before rebase(), because an edit stored by this flush may leave the very version that
    // rebase() needs.
    flush_locked();
    // Taken before rebase() changes the version: it is the token the page itself knows, and later
    // matching goes by it.
    const Json page_token = edit.token_key.empty() ? Json() : edit.version.value(edit.token_key, Json());
    rebase(edit);
    bool touched = false;
    bool refusing = false;
    std::optional<Error> behind;
    {
        std::lock_guard lock(m_mutex);
        // The kept edits were just tried: any still kept means the store still refuses.
        refusing = !m_kept.empty();
        // This edit replaces a kept one of its field, and clears a sentence about one.
        const auto before = m_kept.size() + m_refused.size();
        // Dropped even before the new edit is tried. If that one is refused as well, keep() puts
        // it at the end of the queue.
        std::erase_if(m_kept, [&](const Kept& kept) {
            return kept.edit.session_id == edit.session_id && kept.edit.field == edit.field;
        });
        std::erase_if(m_refused, [&](const Refused& refused) {
            return refused.edit.session_id == edit.session_id && refused.edit.field == edit.field;
        });
        touched = before != m_kept.size() + m_refused.size();
        // Only other fields of the meeting can still match, since this field's kept edit was just
        // removed.
        if (std::ranges::any_of(m_kept, [&](const Kept& kept) { return kept.edit.session_id == edit.session_id; }))
            behind = m_last_refusal;
    }
    if (behind) {
        // An earlier edit of this meeting is still refused: this one must not overtake it.
        keep(std::move(edit), page_token);
        return std::unexpected(std::move(*behind));
    }
    // While the store refuses, this write does not wait for the lock either: the page's own
    // retries come here, and the reads of every screen would wait behind them.
    auto answer = [&] {
        if (!refusing) return try_write(edit, edit.version);
        data::sqlite::NoBusyWait no_wait;
        return try_write(edit, edit.version);
    }();
    if (!answer && data::is_store_refusal(answer.error())) {
        {
            std::lock_guard lock(m_mutex);
            m_last_refusal = answer.error();
        }
        keep(std::move(edit), page_token);
        return answer;
    }
    if (touched) changed();
    return answer;
}

// Fetches the repository under m_mutex but writes without it, so a slow store does not hold up
// state() or count().
Result<Json> KeptEdits::try_write(const Edit& edit, const Json& version) {
    std::shared_ptr<data::Repository> repository;
    {
        std::lock_guard lock(m_mutex);
        if (m_repository) repository = m_repository();
    }
    if (!repository) return fail("The meeting store is not open");
    return edit.write(*repository, version);
}

// Corrects an edit from a page that has not heard of a kept edit's landing. If the page knew
// version 5 and the kept edit was stored as 6, the page still sends 5, and it is replaced by 6
// here. Without this the store would be given an outdated version because of our own write.
void KeptEdits::rebase(Edit& edit) {
    if (edit.token_key.empty()) return;
    std::lock_guard lock(m_mutex);
    auto landed = m_landed.find(edit.session_id + "\n" + edit.field);
    if (landed == m_landed.end()) return;
    // Another token means the page has read a different version since, so its edit goes to the
    // store with the version it came with.
    if (edit.version.value(edit.token_key, Json()) != landed->second.page_token) return;
    edit.version = landed->second.version;
    // Once: the answer of this write tells the page the version it has now.
    m_landed.erase(landed);
}

void KeptEdits::keep(Edit edit, Json page_token) {
    // Looked up before the lock is taken, because title_of locks m_mutex itself.
    std::string title = title_of(edit.session_id);
    {
        std::lock_guard lock(m_mutex);
        log::warn("Keeping an edit of the meeting " + edit.session_id + " until the store takes it");
        m_kept.push_back(Kept{std::move(edit), std::move(page_token), std::move(title)});
        // A newly kept edit starts the pauses again from the first delay.
        m_tries = 0;
    }
    schedule();
    changed();
}

// Tries the kept edits from the oldest on and stops at the first store refusal. The caller must
// hold m_write_mutex, and m_mutex must be free. Each round either removes the front edit or ends
// the loop.
void KeptEdits::flush_locked() {
    bool any_change = false;
    for (;;) {
        std::optional<Kept> next;
        {
            std::lock_guard lock(m_mutex);
            if (m_kept.empty()) break;
            // A copy, because m_mutex is released during the write and the list may change
            // meanwhile.
            next = m_kept.front();
        }
        Result<Json> answer = [&] {
            data::sqlite::NoBusyWait no_wait;
            return try_write(next->edit, next->edit.version);
        }();
        std::lock_guard lock(m_mutex);
        // Still refused: the cause is the store's, so every later edit waits too.
        if (!answer && data::is_store_refusal(answer.error())) {
            m_last_refusal = answer.error();
            break;
        }
        // Searched for again instead of popping the front: forget_meeting does not take
        // m_write_mutex and may have removed the edit during the write.
        auto same = std::ranges::find_if(m_kept, [&](const Kept& kept) {
            return kept.edit.session_id == next->edit.session_id && kept.edit.field == next->edit.field;
        });
        if (same != m_kept.end()) m_kept.erase(same);
        any_change = true;
        if (answer) {
            log::info("A kept edit of the meeting " + next->edit.session_id + " is stored");
            // Remembers which token the page still holds and which version the store has now, for
            // rebase() to use once.
            if (!next->edit.token_key.empty() && next->edit.next_version)
                m_landed[next->edit.session_id + "\n" + next->edit.field] =
                    Landed{next->page_token, next->edit.next_version(next->edit.version, *answer)};
        } else {
            log::warn("A kept edit of the meeting " + next->edit.session_id + " was refused: " + answer.error());
            m_refused.push_back(Refused{next->edit, next->title, answer.error()});
        }
    }
    if (any_change) changed();
}

void KeptEdits::forget_meeting(const std::string& session_id) {
    {
        std::lock_guard lock(m_mutex);
        const auto before = m_kept.size() + m_refused.size();
        std::erase_if(m_kept, [&](const Kept& kept) { return kept.edit.session_id == session_id; });
        std::erase_if(m_refused, [&](const Refused& refused) { return refused.edit.session_id == session_id; });
        // The key is the meeting, a line break and the field. The line break in the prefix keeps
        // meeting "1" from also clearing "12\nnotes".
        std::erase_if(m_landed, [&](const auto& entry) { return entry.first.starts_with(session_id + "\n"); });
        if (before == m_kept.size() + m_refused.size()) return;
    }
    changed();
}

// Starts one timer for the next try, or none when nothing is kept, which is how the retries come
// to an end.
void KeptEdits::schedule() {
    std::lock_guard lock(m_mutex);
    if (!m_runtime || m_kept.empty()) return;
    // The last delay repeats once the list is used up: with three delays the indexes run 0, 1, 2,
    // 2 and so on.
    const auto delay = m_delays[std::min(m_tries, m_delays.size() - 1)];
    ++m_tries;
    // Earlier timers are not cancelled. They see a newer number when they fire and do nothing, so
    // only the latest schedule leads to a retry.
    const std::uint64_t generation = ++m_timer_generation;
    auto timer = std::make_shared<asio::steady_timer>(m_runtime->executor(), delay);
    // The handler holds the timer, which would otherwise be destroyed on return and its wait
    // cancelled. The weak pointer is looked at before anything touches `this`.
    timer->async_wait([this, timer, generation, alive = std::weak_ptr<int>(m_alive)](const std::error_code& error) {
        if (error || alive.expired()) return;
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_timer_generation) return;  // a later schedule replaced this one
        }
        run_guarded("Retrying kept edits", [this] { retry_now(); });
    });
}

void KeptEdits::retry() {
    {
        std::lock_guard lock(m_mutex);
        m_tries = 0;
    }
    retry_now();
}

// Never waits for m_write_mutex: if a write holds it, this round is skipped. The next timer is set
// in either case.
void KeptEdits::retry_now() {
    std::unique_lock writing(m_write_mutex, std::try_to_lock);
    // A write in progress tries the kept edits itself first; look again after the next pause.
    if (writing.owns_lock()) {
        flush_locked();
        // Unlocking a lock not taken would throw, and the retries would end with it.
        writing.unlock();
    }
    schedule();
}

// Writes the whole queue anew, so edits that were stored or dropped disappear from the file as
// well. m_journal_mutex is held from the snapshot to the end of the write, so an older snapshot
// cannot land over a newer one.
void KeptEdits::persist() {
    std::lock_guard journaling(m_journal_mutex);
    if (!m_journal) return;
    Json edits = Json::array();
    bool whole = true;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& kept : m_kept) {
            // An edit without a record cannot be rebuilt by recover(), so it stays in memory and
            // kept_on_disk() answers false.
            if (kept.edit.record.is_null()) {
                whole = false;
                continue;
            }
            // Version and page token are saved separately because they differ once rebase() has
            // changed the version.
            edits.push_back({{"record", kept.edit.record},
                             {"version", kept.edit.version},
                             {"pageToken", kept.page_token},
                             {"title", kept.title}});
        }
    }
    if (auto wrote = m_journal->write(Json{{"edits", std::move(edits)}}); !wrote) {
        log::warn("Kept edits are in memory only: " + wrote.error());
        whole = false;
    }
    m_on_disk.store(whole);
}

bool KeptEdits::kept_on_disk() const { return m_on_disk.load(); }

Json KeptEdits::kept_record(const std::string& session_id, const std::string& field) const {
    std::lock_guard lock(m_mutex);
    for (const auto& kept : m_kept)
        if (kept.edit.session_id == session_id && kept.edit.field == field) return kept.edit.record;
    // Null stands both for no kept edit of this field and for a kept one without a record.
    return nullptr;
}

// Reads the last run's edits, tries them at once and returns the text to show the user, empty when
// there is nothing to tell. `make` turns a saved record back into an edit that can be written.
// Entries it rejects are counted and skipped, so one bad entry does not cost the others.
std::string KeptEdits::recover(std::filesystem::path path, EditMaker make) {
    auto journal = std::make_unique<EditJournal>(std::move(path));
    std::string fault;
    std::vector<Kept> recovered;
    std::size_t unreadable = 0;
    if (auto read = journal->read(); !read) {
        fault = read.error();
    } else if (*read) {
        const Json& edits = (**read).contains("edits") ? (**read).at("edits") : Json();
        if (!edits.is_array()) {
            ++unreadable;
        } else {
            for (const Json& entry : edits) {
                if (!entry.is_object()) {
                    ++unreadable;
                    continue;
                }
                auto edit = make(entry.contains("record") ? entry.at("record") : Json());
                if (!edit) {
                    log::warn("A kept edit could not be read back: " + edit.error());
                    ++unreadable;
                    continue;
                }
                if (entry.contains("version") && entry.at("version").is_object()) edit->version = entry.at("version");
                Json title = entry.contains("title") ? entry.at("title") : Json();
                recovered.push_back(Kept{std::move(*edit), entry.contains("pageToken") ? entry.at("pageToken") : Json(),
                                         title.is_string() ? title.get<std::string>() : std::string()});
            }
        }
    }
    // Comes after read(), which has moved a damaged file aside by now. A failure is only logged:
    // the journal is still used, and its next write tries to make the file.
    if (auto reserved = journal->reserve(); !reserved) log::warn(reserved.error());
    {
        std::lock_guard journaling(m_journal_mutex);
        // Set before the flush below, so that the changes the flush makes are written to the file.
        m_journal = std::move(journal);
    }

    std::vector<std::pair<EditKind, std::string>> saved, waiting;
    std::vector<std::string> refused;
    if (!recovered.empty()) {
        log::info("Read back " + std::to_string(recovered.size()) + " kept edits from the last run");
        std::lock_guard writing(m_write_mutex);
        {
            std::lock_guard lock(m_mutex);
            // Put in front because they are older than anything kept since this run began, and the
            // queue is tried in order.
            m_kept.insert(m_kept.begin(), recovered.begin(), recovered.end());
            m_tries = 0;
        }
        flush_locked();
        std::lock_guard lock(m_mutex);
        for (const Kept& each : recovered) {
            auto same = [&](const auto& other) {
                return other.edit.session_id == each.edit.session_id && other.edit.field == each.edit.field;
            };
            // flush_locked leaves each edit in one of three places: still kept, among the refused,
            // or in neither list, which counts as saved.
            if (std::ranges::any_of(m_kept, same)) {
                waiting.emplace_back(each.edit.kind, each.title);
            } else if (auto gone = std::ranges::find_if(m_refused, same); gone != m_refused.end()) {
                refused.push_back(capitalized(named({{each.edit.kind, each.title}})) +
                                  " could not be saved: " + with_full_stop(gone->message));
            } else {
                saved.emplace_back(each.edit.kind, each.title);
            }
        }
    }
    schedule();
    persist();
    changed();

    // Puts together only the parts that apply. With one edit stored and one waiting, the text has
    // the opening sentence, "Saved now:" and "Not saved yet"; with a damaged file and no edits it
    // is the fault alone.
    std::string sentence;
    auto add = [&](const std::string& part) {
        if (!sentence.empty()) sentence += " ";
        sentence += part;
    };
    if (!recovered.empty() || unreadable > 0) add("Quorla recovered edits that were not saved when it last closed.");
    if (!saved.empty()) add("Saved now: " + named(saved) + ".");
    if (!waiting.empty())
        add("Not saved yet, and saved by themselves as soon as the meeting database takes them: " + named(waiting) +
            ".");
    for (const auto& each : refused) add(each);
    if (unreadable > 0)
        add(unreadable == 1 ? std::string("One of them could not be read back.")
                            : std::to_string(unreadable) + " of them could not be read back.");
    if (!fault.empty()) add(fault);
    return sentence;
}

// Saves first and then emits, so kept_on_disk() is up to date when listeners hear of the change.
// Call it without m_mutex, which persist() and state() take themselves.
void KeptEdits::changed() {
    persist();
    platform::EventSink* events = nullptr;
    {
        std::lock_guard lock(m_mutex);
        events = m_events;
    }
    if (events) events->emit(events::kKeptEditsChanged, state());
}

// Gives an empty title when the edit belongs to no meeting, the store is not open, or the meeting
// cannot be read. A missing title must not stop an edit from being kept.
std::string KeptEdits::title_of(const std::string& session_id) {
    if (session_id.empty()) return {};
    std::shared_ptr<data::Repository> repository;
    {
        std::lock_guard lock(m_mutex);
        if (m_repository) repository = m_repository();
    }
    if (!repository) return {};
    // Reads pass another program's write lock and a full disk alike.
    data::sqlite::NoBusyWait no_wait;
    auto session = repository->get_session(session_id);
    return session && *session ? (*session)->title : std::string();
}

Json KeptEdits::state() const {
    std::lock_guard lock(m_mutex);
    Json edits = Json::array();
    for (const auto& kept : m_kept) {
        Json entry = {{"sessionId", kept.edit.session_id},
                      {"field", kept.edit.field},
                      {"kind", edit_kind_name(kept.edit.kind)},
                      {"title", kept.title}};
        // Left out when there is nothing to show, so a listener can tell that from an empty value.
        if (!kept.edit.shown.is_null()) entry["value"] = kept.edit.shown;
        edits.push_back(std::move(entry));
    }
    Json refused = Json::array();
    for (const auto& entry : m_refused)
        refused.push_back({{"sessionId", entry.edit.session_id},
                           {"field", entry.edit.field},
                           {"kind", edit_kind_name(entry.edit.kind)},
                           {"title", entry.title},
                           {"message", entry.message}});
    return {{"edits", std::move(edits)}, {"refused", std::move(refused)}};
}

std::size_t KeptEdits::count() const {
    std::lock_guard lock(m_mutex);
    return m_kept.size();
}

std::string KeptEdits::unsaved_summary() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<EditKind, std::string>> edits;
    for (const auto& kept : m_kept) edits.emplace_back(kept.edit.kind, kept.title);
    return capitalized(named(edits));
}

}  // namespace quorla::app

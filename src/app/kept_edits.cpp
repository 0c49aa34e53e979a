#include "app/kept_edits.h"

#include <algorithm>
#include <cctype>

#include <asio/steady_timer.hpp>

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

}  // namespace

KeptEdits::KeptEdits() = default;
KeptEdits::~KeptEdits() = default;

void KeptEdits::attach(Runtime& runtime, platform::EventSink& events, std::shared_ptr<data::Repository> repository) {
    std::lock_guard lock(m_mutex);
    if (m_runtime) return;
    m_runtime = &runtime;
    m_events = &events;
    m_repository = std::move(repository);
}

void KeptEdits::set_retry_delays(std::vector<std::chrono::milliseconds> delays) {
    std::lock_guard lock(m_mutex);
    if (!delays.empty()) m_delays = std::move(delays);
}

Result<Json> KeptEdits::write(Edit edit) {
    std::lock_guard writing(m_write_mutex);
    flush_locked();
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
        std::erase_if(m_kept, [&](const Kept& kept) {
            return kept.edit.session_id == edit.session_id && kept.edit.field == edit.field;
        });
        std::erase_if(m_refused, [&](const Refused& refused) {
            return refused.edit.session_id == edit.session_id && refused.edit.field == edit.field;
        });
        touched = before != m_kept.size() + m_refused.size();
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

Result<Json> KeptEdits::try_write(const Edit& edit, const Json& version) {
    std::shared_ptr<data::Repository> repository;
    {
        std::lock_guard lock(m_mutex);
        repository = m_repository;
    }
    if (!repository) return fail("The meeting store is not open");
    return edit.write(*repository, version);
}

void KeptEdits::rebase(Edit& edit) {
    if (edit.token_key.empty()) return;
    std::lock_guard lock(m_mutex);
    auto landed = m_landed.find(edit.session_id + "\n" + edit.field);
    if (landed == m_landed.end()) return;
    if (edit.version.value(edit.token_key, Json()) != landed->second.page_token) return;
    edit.version = landed->second.version;
    // Once: the answer of this write tells the page the version it has now.
    m_landed.erase(landed);
}

void KeptEdits::keep(Edit edit, Json page_token) {
    std::string title = title_of(edit.session_id);
    {
        std::lock_guard lock(m_mutex);
        log::warn("Keeping an edit of the meeting " + edit.session_id + " until the store takes it");
        m_kept.push_back(Kept{std::move(edit), std::move(page_token), std::move(title)});
        m_tries = 0;
    }
    schedule();
    changed();
}

void KeptEdits::flush_locked() {
    bool any_change = false;
    for (;;) {
        std::optional<Kept> next;
        {
            std::lock_guard lock(m_mutex);
            if (m_kept.empty()) break;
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
        auto same = std::ranges::find_if(m_kept, [&](const Kept& kept) {
            return kept.edit.session_id == next->edit.session_id && kept.edit.field == next->edit.field;
        });
        if (same != m_kept.end()) m_kept.erase(same);
        any_change = true;
        if (answer) {
            log::info("A kept edit of the meeting " + next->edit.session_id + " is stored");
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
        std::erase_if(m_landed, [&](const auto& entry) { return entry.first.starts_with(session_id + "\n"); });
        if (before == m_kept.size() + m_refused.size()) return;
    }
    changed();
}

void KeptEdits::schedule() {
    std::lock_guard lock(m_mutex);
    if (!m_runtime || m_kept.empty()) return;
    const auto delay = m_delays[std::min(m_tries, m_delays.size() - 1)];
    ++m_tries;
    const std::uint64_t generation = ++m_timer_generation;
    auto timer = std::make_shared<asio::steady_timer>(m_runtime->executor(), delay);
    timer->async_wait([this, timer, generation](const std::error_code& error) {
        if (error) return;
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_timer_generation) return;  // a later schedule replaced this one
        }
        run_guarded("Retrying kept edits", [this] { retry_now(); });
    });
}

void KeptEdits::retry_now() {
    std::unique_lock writing(m_write_mutex, std::try_to_lock);
    // A write in progress tries the kept edits itself first; look again after the next pause.
    if (writing.owns_lock()) flush_locked();
    writing.unlock();
    schedule();
}

void KeptEdits::changed() {
    platform::EventSink* events = nullptr;
    {
        std::lock_guard lock(m_mutex);
        events = m_events;
    }
    if (events) events->emit(events::kKeptEditsChanged, state());
}

std::string KeptEdits::title_of(const std::string& session_id) {
    std::shared_ptr<data::Repository> repository;
    {
        std::lock_guard lock(m_mutex);
        repository = m_repository;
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
    std::vector<std::string> parts;
    std::map<EditKind, std::size_t> others;
    for (const auto& kept : m_kept) {
        switch (kept.edit.kind) {
            case EditKind::Notes: parts.push_back("notes of " + quoted(kept.title)); break;
            case EditKind::Summary: parts.push_back("the summary of " + quoted(kept.title)); break;
            case EditKind::Title: parts.push_back("the new name of " + quoted(kept.title)); break;
            default: ++others[kept.edit.kind]; break;
        }
    }
    for (const auto& [kind, count] : others) {
        switch (kind) {
            case EditKind::SpeakerName: parts.push_back(counted(count, "a speaker name", "speaker names")); break;
            case EditKind::Passage:
                parts.push_back(counted(count, "a transcript passage", "transcript passages"));
                break;
            case EditKind::ActionItem: parts.push_back(counted(count, "an action item", "action items")); break;
            default: break;
        }
    }
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ", ";
        text += part;
    }
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace quorla::app

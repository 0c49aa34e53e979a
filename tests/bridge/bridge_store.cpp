/*
 * Fills a Repository with meetings, transcripts, summaries and preferences through its own write
 * calls, so that tests start from rows the real code stored. A test opens the store first, then
 * adds a meeting, and after that the segments or summary that refer to its id. Any failed step
 * ends the test process, so callers get no error to handle.
 */
#include "bridge/bridge_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/core.h>

namespace quorla::testing {

namespace {

// Aborts because a fatal assertion would only leave this helper, and the caller would go on with a
// half-filled store.
void must(const Status& status, const char* what) {
    if (!status) {
        ADD_FAILURE() << what << ": " << status.error();
        std::abort();
    }
}

}  // namespace

std::unique_ptr<data::Repository> open_store(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    auto store = data::Repository::open(folder / "velmo_quint.db");
    if (!store) {
        ADD_FAILURE() << store.error();
        std::abort();
    }
    return std::move(*store);
}

data::Session add_meeting(data::Repository& store, const std::string& id, const std::string& started_at, bool shared,
                          const std::string& title) {
    data::Session s;
    s.id = id;
    s.title = title;
    s.started_at = started_at;
    s.status = "ready";
    s.audio_mode = "both";
    must(store.insert_session(s, false), "insert meeting");
    // The end equals the start, so a meeting added here has ended_at identical to started_at.
    must(store.update_session_end(id, started_at, std::nullopt), "end meeting");
    if (shared) must(store.share_meeting(id, true), "share meeting");
    // Read back because the end time and sharing were written after `s` was filled in.
    auto stored = store.get_session(id);
    must(stored ? Status{} : fail(stored.error()), "read meeting");
    return **stored;
}

void add_segments(data::Repository& store, const std::string& session_id, int count) {
    std::vector<data::TranscriptSegment> segments;
    for (int i = 0; i < count; ++i) {
        data::TranscriptSegment s;
        s.id = fmt::format("s{:03}", i);
        s.session_id = session_id;
        // Segments touch without gaps: number 2 runs from 2000 to 3000 ms.
        s.start_ms = static_cast<std::uint64_t>(i) * 1000;
        s.end_ms = s.start_ms + 1000;
        s.text = fmt::format("Segment {}", i);
        s.is_final = true;
        segments.push_back(std::move(s));
    }
    must(store.replace_transcript(session_id, segments), "store transcript");
}

void add_summary(data::Repository& store, const std::string& session_id, const std::string& content,
                 const std::vector<data::ActionItem>& items) {
    data::AISummary summary{.id = "sum-" + session_id,
                            .session_id = session_id,
                            .content = content,
                            .model_used = "test",
                            .created_at = "2026-03-02T11:00:00+00:00"};
    must(store.save_summary_with_items_version(summary, items, data::SummaryExpectation::unchecked()), "store summary");
}

void set_bridge(data::Repository& store, bool enabled, bool allow_drafts) {
    // Starts from the stored preferences so that saving changes just these two switches.
    auto current = store.assistant_preferences();
    must(current ? Status{} : fail(current.error()), "read preferences");
    current->enabled = enabled;
    current->allow_drafts = allow_drafts;
    auto saved = store.save_assistant_preferences(*current);
    must(saved ? Status{} : fail(saved.error()), "save preferences");
}

}  // namespace quorla::testing

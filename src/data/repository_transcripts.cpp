// Transcript rows (live captions and the final transcript), speaker names, versions of earlier
// final transcripts, and the lookup of cited passages.

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/core.h>

#include "core/json.h"
#include "core/time.h"
#include "data/repository.h"

namespace quorla::data {

namespace {

// Columns in the order read_segment reads them; the speaker name is joined in from the
// meeting's names, so it follows every replacement of the rows.
constexpr std::string_view kSegmentSelect =
    "SELECT t.id,t.session_id,t.start_ms,t.end_ms,t.text,t.is_final,t.speaker_id,t.revision,sp.name";
constexpr std::string_view kSegmentFrom =
    " FROM transcript_segments t LEFT JOIN session_speakers sp"
    " ON sp.session_id=t.session_id AND sp.speaker_id=t.speaker_id";

constexpr std::string_view kInsertSegment =
    "INSERT INTO transcript_segments(id,session_id,start_ms,end_ms,text,is_final,speaker_id,revision) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";

// Live-caption page size; one row more is read to learn whether another page follows.
constexpr std::int64_t kLivePageSize = 200;
// Versions shown in the list; citations search all of them.
constexpr int kListedVersions = 20;

constexpr auto kMaxStoredMs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// SQLite integers are signed: a time beyond that range cannot be stored faithfully.
Status check_times(const TranscriptSegment& segment) {
    if (segment.start_ms > kMaxStoredMs || segment.end_ms > kMaxStoredMs)
        return fail(fmt::format("segment {} has a time out of range", segment.id));
    return {};
}

Status set_deferred(sqlite::Database& db) { return db.execute("UPDATE search_index_state SET deferred=1 WHERE id=1"); }

// Binds everything but the meeting id (?2) and finality (?6), which differ between writers.
void bind_segment(sqlite::Statement& insert, const TranscriptSegment& segment) {
    insert.bind(1, std::string_view(segment.id))
        .bind(3, static_cast<std::int64_t>(segment.start_ms))
        .bind(4, static_cast<std::int64_t>(segment.end_ms))
        .bind(5, std::string_view(segment.text))
        .bind(7, segment.speaker_id)
        .bind(8, segment.revision);
}

// A stored version: a JSON array of segments in their JSON form.
Result<std::vector<TranscriptSegment>> parse_version(std::string_view segments_json) {
    TRY_ASSIGN(auto value, parse_json(segments_json));
    if (!value.is_array()) return fail(fmt::format("invalid type: expected an array, found {}", value.type_name()));
    std::vector<TranscriptSegment> segments;
    segments.reserve(value.size());
    for (const auto& element : value) {
        TRY_ASSIGN(auto segment, transcript_segment_from_json(element));
        segments.push_back(std::move(segment));
    }
    return segments;
}

}  // namespace

Result<TranscriptSegment> Repository::read_segment(const sqlite::Statement& row) {
    TranscriptSegment s;
    TRY_ASSIGN(s.id, row.column_text(0));
    TRY_ASSIGN(s.session_id, row.column_text(1));
    TRY_ASSIGN(auto start_ms, row.column_int_in(2, 0, std::numeric_limits<std::int64_t>::max()));
    TRY_ASSIGN(auto end_ms, row.column_int_in(3, 0, std::numeric_limits<std::int64_t>::max()));
    s.start_ms = static_cast<std::uint64_t>(start_ms);
    s.end_ms = static_cast<std::uint64_t>(end_ms);
    TRY_ASSIGN(s.text, row.column_text(4));
    TRY_ASSIGN(auto is_final, row.column_int64(5));
    s.is_final = is_final != 0;
    TRY_ASSIGN(s.speaker_id, row.column_optional_text(6));
    TRY_ASSIGN(s.revision, row.column_int64(7));
    TRY_ASSIGN(s.speaker_name, row.column_optional_text(8));
    return s;
}

Result<std::vector<TranscriptSegment>> Repository::read_segments(sqlite::Database& db, std::string_view session_id) {
    TRY_ASSIGN(auto query, db.prepare(std::string(kSegmentSelect) + std::string(kSegmentFrom) +
                                      " WHERE t.session_id=?1 ORDER BY t.start_ms"));
    query.bind(1, session_id);
    return sqlite::read_rows(query, read_segment);
}

Result<std::vector<TranscriptSegment>> Repository::get_segments(std::string_view session_id) {
    auto [lock, db] = reader();
    return read_segments(db, session_id);
}

// The per-row search triggers stand aside while the deferral flag is set, so a batch costs one
// transcript recompute per meeting instead of one per row.
Status Repository::insert_segments(const std::vector<TranscriptSegment>& segments) {
    std::lock_guard lock(m_mutex);
    for (const auto& segment : segments) TRY(check_times(segment));
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(m_db));
    TRY(set_deferred(m_db));
    std::vector<std::string> session_ids;
    {
        TRY_ASSIGN(auto insert, m_db.prepare(kInsertSegment));
        for (const auto& segment : segments) {
            insert.reset();
            bind_segment(insert, segment);
            insert.bind(2, std::string_view(segment.session_id)).bind_bool(6, segment.is_final);
            TRY(insert.run());
            session_ids.push_back(segment.session_id);
        }
    }
    TRY(reindex_transcripts(m_db, std::move(session_ids)));
    return transaction.commit();
}

Result<LiveCaptionPage> Repository::get_live_captions(std::string_view session_id, std::int64_t after) {
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query, db.prepare(std::string(kSegmentSelect) + ",t.rowid" + std::string(kSegmentFrom) +
                                      " WHERE t.session_id=?1 AND t.is_final=0 AND t.rowid>?2"
                                      " ORDER BY t.rowid LIMIT ?3"));
    query.bind(1, session_id).bind(2, after).bind(3, kLivePageSize + 1);
    LiveCaptionPage page;
    page.cursor = after;
    while (true) {
        TRY_ASSIGN(bool row, query.step());
        if (!row) break;
        if (static_cast<std::int64_t>(page.segments.size()) == kLivePageSize) {
            page.has_more = true;
            break;
        }
        TRY_ASSIGN(auto segment, read_segment(query));
        TRY_ASSIGN(page.cursor, query.column_int64(9));
        page.segments.push_back(std::move(segment));
    }
    return page;
}

Status Repository::rename_speaker(std::string_view session_id, std::string_view speaker_id, std::string_view name) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto upsert, m_db.prepare("INSERT INTO session_speakers(session_id,speaker_id,name) VALUES(?1,?2,?3) "
                                         "ON CONFLICT(session_id,speaker_id) DO UPDATE SET name=excluded.name"));
    upsert.bind(1, session_id).bind(2, speaker_id).bind(3, name);
    return upsert.run();
}

// A single statement outside any deferral: the search triggers update the meeting's indexed
// transcript within it.
Status Repository::edit_segment(std::string_view segment_id, std::string_view text, std::int64_t expected_revision) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto update,
               m_db.prepare("UPDATE transcript_segments SET text=?2,revision=revision+1 WHERE id=?1 AND revision=?3"));
    update.bind(1, segment_id).bind(2, text).bind(3, expected_revision);
    TRY(update.run());
    if (m_db.changes() != 1) return fail("Transcript changed. Reload it before saving.");
    return {};
}

Status Repository::replace_transcript(std::string_view session_id, const std::vector<TranscriptSegment>& segments) {
    if (segments.empty()) return fail("No speech was found. The audio and previous transcript were retained.");
    for (const auto& segment : segments) TRY(check_times(segment));

    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(m_db));
    TRY_ASSIGN(auto previous, read_segments(m_db, session_id));

    // Only a final transcript is worth keeping: live captions are a draft of the new one.
    const bool had_final = std::any_of(previous.begin(), previous.end(), [](const auto& s) { return s.is_final; });
    if (had_final) {
        TRY_ASSIGN(
            auto keep,
            m_db.prepare("INSERT INTO transcript_versions(session_id,created_at,segments_json) VALUES(?1,?2,?3)"));
        const std::string created_at = now_rfc3339();
        const std::string segments_json = to_compact_json(Json(previous));
        keep.bind(1, session_id).bind(2, std::string_view(created_at)).bind(3, std::string_view(segments_json));
        TRY(keep.run());
    }

    TRY(set_deferred(m_db));
    {
        TRY_ASSIGN(auto remove, m_db.prepare("DELETE FROM transcript_segments WHERE session_id=?1"));
        remove.bind(1, session_id);
        TRY(remove.run());
    }
    {
        // Every row is final and belongs to this meeting, whatever the segment says.
        TRY_ASSIGN(auto insert, m_db.prepare(kInsertSegment));
        for (const auto& segment : segments) {
            insert.reset();
            bind_segment(insert, segment);
            insert.bind(2, session_id).bind_bool(6, true);
            TRY(insert.run());
        }
    }
    TRY(reindex_transcripts(m_db, {std::string(session_id)}));

    // The first final transcript of a recording kept under retention starts its clock.
    {
        TRY_ASSIGN(auto clock,
                   m_db.prepare(
                       "UPDATE sessions SET audio_transcribed_at=unixepoch() WHERE id=?1 AND audio_retention_managed=1 "
                       "AND audio_path IS NOT NULL AND audio_transcribed_at IS NULL"));
        clock.bind(1, session_id);
        TRY(clock.run());
    }
    return transaction.commit();
}

Result<std::vector<TranscriptVersion>> Repository::transcript_versions(std::string_view session_id) {
    auto [lock, db] = reader();
    TRY_ASSIGN(auto query, db.prepare("SELECT id,created_at,segments_json FROM transcript_versions WHERE "
                                      "session_id=?1 ORDER BY id DESC LIMIT ?2"));
    query.bind(1, session_id).bind(2, std::int64_t{kListedVersions});
    std::vector<TranscriptVersion> versions;
    while (true) {
        TRY_ASSIGN(bool row, query.step());
        if (!row) return versions;
        TranscriptVersion version;
        TRY_ASSIGN(version.id, query.column_int64(0));
        TRY_ASSIGN(version.created_at, query.column_text(1));
        TRY_ASSIGN(auto segments_json, query.column_text(2));
        // A damaged copy shows as empty rather than hiding the others.
        auto segments = parse_version(segments_json);
        version.segment_count = segments ? segments->size() : 0;
        versions.push_back(std::move(version));
    }
}

// Version rows never change once written, so the lock is released between reading the copy
// and replacing the transcript.
Status Repository::restore_transcript(std::string_view session_id, std::int64_t version_id) {
    std::string segments_json;
    {
        std::lock_guard lock(m_mutex);
        TRY_ASSIGN(auto query,
                   m_db.prepare("SELECT segments_json FROM transcript_versions WHERE session_id=?1 AND id=?2"));
        query.bind(1, session_id).bind(2, version_id);
        TRY_ASSIGN(bool row, query.step());
        if (!row) return fail("Transcript version no longer exists");
        TRY_ASSIGN(segments_json, query.column_text(0));
    }
    // Saved speaker names are ignored: names come from the meeting's current ones.
    TRY_ASSIGN(auto segments, parse_version(segments_json));
    return replace_transcript(session_id, segments);
}

Result<std::optional<TranscriptSegment>> Repository::citation_source(std::string_view session_id,
                                                                     std::string_view segment_id) {
    const std::string ids[] = {std::string(segment_id)};
    TRY_ASSIGN(auto found, citation_sources(session_id, ids));
    return std::move(found.front());
}

Result<std::vector<std::optional<TranscriptSegment>>> Repository::citation_sources(
    std::string_view session_id, std::span<const std::string> segment_ids) {
    std::vector<std::optional<TranscriptSegment>> found(segment_ids.size());
    std::size_t missing = segment_ids.size();
    // Fills every still-missing id that `segments` holds; whether any is left.
    auto take = [&](std::vector<TranscriptSegment>& segments) {
        std::unordered_map<std::string_view, TranscriptSegment*> by_id;
        for (auto& segment : segments) by_id.emplace(segment.id, &segment);
        for (std::size_t i = 0; i < segment_ids.size(); ++i) {
            if (found[i]) continue;
            if (auto it = by_id.find(segment_ids[i]); it != by_id.end()) {
                found[i] = *it->second;
                --missing;
            }
        }
        return missing > 0;
    };

    TRY_ASSIGN(auto current, get_segments(session_id));
    if (!take(current)) return found;

    auto [lock, db] = reader();
    TRY_ASSIGN(auto query,
               db.prepare("SELECT segments_json FROM transcript_versions WHERE session_id=?1 ORDER BY id DESC"));
    query.bind(1, session_id);
    while (true) {
        TRY_ASSIGN(bool row, query.step());
        if (!row) return found;
        TRY_ASSIGN(auto segments_json, query.column_text(0));
        TRY_ASSIGN(auto segments, parse_version(segments_json));
        if (!take(segments)) return found;
    }
}

}  // namespace quorla::data

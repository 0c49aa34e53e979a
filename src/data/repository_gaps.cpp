// The stretches of a recording in which a source delivered no audio.

#include <algorithm>

#include "data/repository.h"

namespace quorla::data {

// Writes one gap per call under m_mutex; recording_gaps reads a meeting's gaps back in order of
// their start. OR REPLACE lets a gap that collides with a stored one on a unique key take its
// place instead of failing the save.
Status Repository::save_recording_gap(std::string_view id, const RecordingGap& gap) {
    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(auto insert,
               m_db.prepare("INSERT OR REPLACE INTO recording_gaps(session_id,start_ms,end_ms,cause,source) "
                            "VALUES (?1,?2,?3,?4,?5)"));
    insert.bind(1, id)
        .bind(2, static_cast<std::int64_t>(gap.start_ms))
        .bind(3, static_cast<std::int64_t>(gap.end_ms))
        .bind(4, std::string_view(gap.cause))
        .bind(5, std::string_view(gap.source));
    return insert.run();
}

Result<std::vector<RecordingGap>> Repository::recording_gaps(std::string_view id) {
    auto [lock, db] = reader();
    // Gaps that start at the same millisecond are ordered by source, so repeated reads list them
    // alike.
    TRY_ASSIGN(auto query, db.prepare("SELECT start_ms,end_ms,cause,source FROM recording_gaps WHERE session_id=?1 "
                                      "ORDER BY start_ms,source"));
    query.bind(1, id);
    return sqlite::read_rows(query, [](const sqlite::Statement& row) -> Result<RecordingGap> {
        TRY_ASSIGN(auto start, row.column_int64(0));
        TRY_ASSIGN(auto end, row.column_int64(1));
        TRY_ASSIGN(auto cause, row.column_text(2));
        TRY_ASSIGN(auto source, row.column_text(3));
        // The columns are read as signed but the fields are unsigned: a stored -5 cast directly
        // would become 18446744073709551611, so negative values are raised to 0 first.
        return RecordingGap{static_cast<std::uint64_t>(std::max<std::int64_t>(start, 0)),
                            static_cast<std::uint64_t>(std::max<std::int64_t>(end, 0)), std::move(cause),
                            std::move(source)};
    });
}

}  // namespace quorla::data

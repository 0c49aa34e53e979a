// The one file a meeting may own: its recording in the recordings folder. Listing, removal on
// request and the retention purge. Only paths rebuilt by recording_path are ever touched.

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/log.h"
#include "data/meeting_gone.h"
#include "data/recording_path.h"
#include "data/repository.h"
#include "data/session_sql.h"

namespace quorla::data {

namespace {

namespace fs = std::filesystem;

Result<fs::path> canonical_folder(const fs::path& folder) {
    std::error_code error;
    fs::path canonical = fs::canonical(folder, error);
    if (error) return fail(error.message());
    return canonical;
}

// Removes the directory entry itself; a link is unlinked, never followed. A file that is
// already gone counts as removed.
Status remove_file(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return fail(error.message());
    return {};
}

// Size of a regular file at `path`, not following a link; none for anything else.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

Result<std::vector<RecordingStorage>> Repository::recording_storage(const fs::path& recordings_dir) {
    TRY_ASSIGN(auto folder, canonical_folder(recordings_dir));

    struct Row {
        RecordingStorage entry;
        std::string audio_path;
    };
    std::vector<Row> rows;
    {
        auto [lock, db] = reader();
        TRY_ASSIGN(
            auto query,
            db.prepare(
                "SELECT s.id, s.title, s.started_at, s.audio_path, "
                "EXISTS(SELECT 1 FROM transcript_segments t WHERE t.session_id=s.id AND t.is_final=1), s.status, "
                "s.audio_transcribed_at + " +
                std::string(kRetentionSecondsSql) +
                " FROM sessions s WHERE s.audio_path IS NOT NULL ORDER BY s.started_at DESC,s.id DESC"));
        while (true) {
            TRY_ASSIGN(bool more, query.step());
            if (!more) break;
            Row row;
            TRY_ASSIGN(row.entry.session_id, query.column_text(0));
            TRY_ASSIGN(row.entry.title, query.column_text(1));
            TRY_ASSIGN(row.entry.started_at, query.column_text(2));
            TRY_ASSIGN(row.audio_path, query.column_text(3));
            TRY_ASSIGN(row.entry.has_transcript, query.column_bool(4));
            TRY_ASSIGN(row.entry.status, query.column_text(5));
            TRY_ASSIGN(row.entry.expires_at, query.column_optional_int64(6));
            rows.push_back(std::move(row));
        }
    }

    // File sizes are read without the lock. Untrusted paths, missing files and anything that
    // is not a regular file are left out of the list.
    std::vector<RecordingStorage> kept;
    for (auto& row : rows) {
        auto path = recording_path(folder, row.entry.session_id, row.audio_path);
        if (!path) continue;
        auto size = regular_file_size(*path);
        if (!size) continue;
        row.entry.bytes = *size;
        kept.push_back(std::move(row.entry));
    }
    return kept;
}

Status Repository::remove_recording_audio(const fs::path& recordings_dir, std::string_view id) {
    TRY_ASSIGN(auto session, get_session(id));
    if (!session) return meeting_gone();
    if (!session->audio_path) return {};

    TRY_ASSIGN(auto folder, canonical_folder(recordings_dir));
    auto path = recording_path(folder, id, *session->audio_path);
    if (!path) return fail("Recording is outside the expected audio folder.");
    TRY_CTX(remove_file(*path), "Could not remove recording audio: ");
    return clear_audio_path(id);
}

Result<std::vector<std::string>> Repository::purge_expired_audio(const fs::path& recordings_dir,
                                                                 const std::unordered_set<std::string>& skip,
                                                                 std::int64_t now_unix) {
    TRY_ASSIGN(auto folder, canonical_folder(recordings_dir));

    // Held across the deletions so no other call sees a meeting whose file is gone but whose
    // path is still set. Each update commits by itself.
    std::lock_guard lock(m_mutex);

    struct Candidate {
        std::string id;
        std::string audio_path;
    };
    std::vector<Candidate> candidates;
    {
        // Meetings without a transcription time are never candidates: their audio predates
        // retention or was never transcribed.
        TRY_ASSIGN(auto query,
                   m_db.prepare("SELECT id, audio_path FROM sessions "
                                "WHERE audio_path IS NOT NULL AND status NOT IN ('recording', 'processing') "
                                "AND audio_transcribed_at <= ?1 - " +
                                std::string(kRetentionSecondsSql)));
        query.bind(1, now_unix);
        while (true) {
            TRY_ASSIGN(bool more, query.step());
            if (!more) break;
            Candidate candidate;
            TRY_ASSIGN(candidate.id, query.column_text(0));
            TRY_ASSIGN(candidate.audio_path, query.column_text(1));
            candidates.push_back(std::move(candidate));
        }
    }

    // One meeting's failure never fails the purge: it is logged and left for the next run.
    std::vector<std::string> purged;
    for (const auto& candidate : candidates) {
        if (skip.contains(candidate.id)) continue;
        auto path = recording_path(folder, candidate.id, candidate.audio_path);
        if (!path) {
            log::warn("Skipping expired audio outside its expected recording path", {{"session_id", candidate.id}});
            continue;
        }
        if (auto removed = remove_file(*path); !removed) {
            log::warn("Could not delete expired audio: " + removed.error(), {{"session_id", candidate.id}});
            continue;
        }
        auto update = m_db.prepare("UPDATE sessions SET audio_path = NULL WHERE id = ?1");
        Status cleared =
            update ? update->bind(1, std::string_view(candidate.id)).run() : Status(std::unexpected(update.error()));
        if (!cleared) {
            log::warn("Could not clear the expired audio reference: " + cleared.error(),
                      {{"session_id", candidate.id}});
            continue;
        }
        purged.push_back(candidate.id);
    }
    return purged;
}

}  // namespace quorla::data

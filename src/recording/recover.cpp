/*
 * Settles the meetings the store lists as interrupted, one after another. The audio path is
 * resolved, the file repaired and a missing end time stored before the final status is written; no
 * usable audio means failed.
 */
#include "recording/recover.h"

#include <chrono>

#include "capture/wav_archive.h"
#include "data/repository.h"
#include "recording/end_time.h"
#include "recording/recording_file.h"

namespace quorla::recording {

namespace {

namespace fs = std::filesystem;

bool was_running(const data::Session& session) {
    return session.status == "recording" || session.status == "processing";
}

void recover(data::Repository& repository, const fs::path& data_dir, const data::Session& session) {
    // Status writes may fail; recovery goes on regardless and tries again at the next launch.
    auto mark_failed = [&] { (void)repository.set_session_status(session.id, "failed", kRecoveryFailed); };

    // A meeting in another status is taken up only if it has an audio path but no end time.
    if (!was_running(session) && (session.ended_at || !session.audio_path)) return;
    if (!session.audio_path) return mark_failed();

    const auto audio = trusted_recording_file(data_dir, session.id, *session.audio_path);
    // The short circuit keeps repair_wav, which changes the file, from running on a path that did
    // not resolve.
    if (!audio || !capture::archive::repair_wav(*audio)) return mark_failed();

    // An end time already stored is kept.
    if (!session.ended_at) {
        const std::string ended_at =
            end_time_after(session.started_at, recording_duration(*audio), std::chrono::system_clock::now());
        (void)repository.update_session_end(session.id, ended_at, *session.audio_path);
    }
    (void)repository.set_session_status(session.id, "interrupted", kRecoveryInterrupted);
}

}  // namespace

void recover_interrupted(data::Repository& repository, const fs::path& data_dir) {
    const auto sessions = repository.interrupted_sessions();
    if (!sessions) return;
    for (const auto& session : *sessions) recover(repository, data_dir, session);
}

}  // namespace quorla::recording

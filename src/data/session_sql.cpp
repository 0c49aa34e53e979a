/*
 * Joins the meeting column names and the retention subquery into one string at program start.
 */
#include "data/session_sql.h"

namespace quorla::data {

const std::string kSessionColumns =
    "id, title, started_at, ended_at, audio_path, source, status, last_error, notes, notes_revision, audio_mode, "
    "audio_transcribed_at + " +
    std::string(kRetentionSecondsSql);

}  // namespace quorla::data

#pragma once
// SQL fragments shared by the meeting reads of several files.

#include <string>
#include <string_view>

namespace quorla::data {

// Audio retention now in force, in seconds. The expiry of a recording is its transcription
// time plus this, computed at read time, so a changed setting moves every expiry at once.
inline constexpr std::string_view kRetentionSecondsSql =
    "(SELECT audio_retention_days * 86400 FROM user_settings WHERE id = 1)";

// The columns of every meeting read, in the order Repository::read_session reads them; the
// last one is the expiry (NULL without a transcription time).
extern const std::string kSessionColumns;

}  // namespace quorla::data

#pragma once
// A meeting as plain text: title, dates, the user's notes and one line per transcript passage
// ("[mm:ss] Speaker: text"), without anchors or draft marks.

#include <span>
#include <string>

#include "data/records.h"

namespace quorla::exports {

std::string export_txt(const data::Session& meeting, std::span<const data::TranscriptSegment> segments);

}  // namespace quorla::exports

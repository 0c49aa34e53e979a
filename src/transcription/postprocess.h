#pragma once
// Clean-up of recognised transcripts: stock phrases that speech models produce from silence or
// noise, and the same line repeated many times in a row.

#include <string>
#include <string_view>
#include <vector>

#include "data/records.h"

namespace quorla::transcription::postprocess {

// True when `text` is one of the stock phrases ("the end", "subscribe", "like and subscribe",
// "thanks for watching", "thanks for listening"), ignoring case, surrounding white space and
// trailing ASCII punctuation.
bool is_hallucination(std::string_view text);

// Removes every segment whose text is a stock phrase; the others keep their order.
void remove_hallucinations(std::vector<data::TranscriptSegment>& segments);

// Lower-case ASCII letters and digits in words separated by single spaces; every other
// character separates words. May be empty.
std::string normalize_for_compare(std::string_view text);

// Sorts by start and thins out repeated lines: a run of six or more segments with the same text,
// each within 5 s of the one before, keeps its first two; shorter runs drop a member that
// repeats the previous kept line within 2 s. Segments without any letter or digit are dropped
// (unless the list has only one segment). Kept segments are unchanged.
std::vector<data::TranscriptSegment> remove_repetition_artifacts(std::vector<data::TranscriptSegment> segments);

}  // namespace quorla::transcription::postprocess

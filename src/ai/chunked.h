#pragma once
// The plan of a summary request: a meeting's final transcript and notes cut into request inputs
// of at most 64,000 bytes each, in transcript order, and the merge of the action items of all
// answers into one list without duplicates. Pure computation, safe on any thread; nothing is
// stored, logged or sent here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/summary_result.h"
#include "core/json.h"
#include "core/result.h"
#include "data/records.h"

namespace quorla::ai::chunked {

// The largest request input, in bytes, and the notes every input repeats, in characters.
inline constexpr std::uint64_t kMaxChunkBytes = 64'000;
inline constexpr std::uint64_t kMaxNotesCharacters = 8'000;
// How far back from the largest fitting length a cut looks for white space, in bytes.
inline constexpr std::uint64_t kCutBackOffBytes = 512;

// One request input: a JSON document of the notes and transcript sources.
struct SummaryChunk {
    std::string input;
    std::vector<std::string> source_ids;  // in source order; a cut segment once per chunk
    std::uint64_t start_ms = 0;           // of the first source's segment
    std::uint64_t end_ms = 0;             // the largest of the sources' segments

    bool operator==(const SummaryChunk&) const = default;
};

struct SummaryPlan {
    std::vector<SummaryChunk> chunks;  // never empty
    std::uint64_t passage_count = 0;   // every segment handed in, blank ones too
    std::uint64_t notes_characters = 0;
    bool notes_limited = false;  // the notes had more than 8,000 characters
};

void to_json(Json& out, const SummaryChunk& chunk);
void to_json(Json& out, const SummaryPlan& plan);

// Collects one chunk. The byte count is kept as sources arrive, so the input text is only
// assembled by `finish`.
class ChunkBuilder {
public:
    explicit ChunkBuilder(std::string_view notes);

    // Whether a source of `json_bytes` bytes still fits under the limit.
    bool fits(std::uint64_t json_bytes) const;
    void push(std::string json, const data::TranscriptSegment& segment);
    SummaryChunk finish() &&;

    bool empty() const { return m_sources.empty(); }
    std::uint64_t bytes() const { return m_bytes; }

private:
    std::string m_prefix;
    std::vector<std::string> m_sources;
    std::vector<std::string> m_source_ids;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_start_ms = 0;
    std::uint64_t m_end_ms = 0;
};

// Plans `segments` (final ones, in transcript order) with `notes` (empty when excluded).
// Fails when no segment has text, or when a passage's id, time and speaker leave no room.
Result<SummaryPlan> plan_summary(const std::vector<data::TranscriptSegment>& segments, std::string_view notes);

// The action items of all answers, in order of first occurrence, duplicates merged.
std::vector<data::ExtractedActionItem> merge_actions(const std::vector<data::SummaryResult>& answers);

// "mm:ss" below an hour, "hh:mm:ss" from there on: how a source's time is written.
std::string clock_label(std::uint64_t milliseconds);

// The comparison key of merging: white-space runs as one space, ends dropped, lower case.
std::string normalize(std::string_view text);

}  // namespace quorla::ai::chunked

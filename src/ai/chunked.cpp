/*
 * Splits a meeting's transcript and notes into JSON request inputs that each stay within
 * kMaxChunkBytes. plan_summary walks the segments in order, measures each one as a JSON source and
 * hands it to a ChunkBuilder, which keeps a running byte count. A source that does not fit closes
 * the current chunk and is tried again in an empty one; if it is too long even there, it is cut
 * into numbered fragments. Sizes are computed before the text is built, so source_size and the
 * builder's count must match the bytes that source_json and finish produce.
 */
#include "ai/chunked.h"

#include "core/json_string.h"
#include "core/json_writer.h"
#include "core/utf8.h"

namespace quorla::ai::chunked {

namespace {

// Stored text is UTF-8; anything that is not is planned as its replacement characters, so a
// cut always falls between characters and the input is valid JSON text.
std::string valid_text(std::string_view text) {
    if (utf8::validate(text)) return std::string(text);
    return utf8::lossy(text);
}

// Pads to at least two digits but never shortens, so 100 hours is written as "100".
void append_two_digits(std::string& out, std::uint64_t value) {
    if (value < 10) out += '0';
    out += std::to_string(value);
}

// A source object up to its text: {"id":…,"time":…,"speaker":…,"fragment":n,"text":
std::string source_head(const data::TranscriptSegment& segment, std::uint64_t fragment) {
    std::string head = "{\"id\":";
    append_json_string(head, valid_text(segment.id));
    head += ",\"time\":\"" + clock_label(segment.start_ms) + "\",\"speaker\":";
    // The name wins over the id; with neither, the key stays and holds null.
    if (segment.speaker_name) {
        append_json_string(head, valid_text(*segment.speaker_name));
    } else if (segment.speaker_id) {
        append_json_string(head, valid_text(*segment.speaker_id));
    } else {
        head += "null";
    }
    head += ",\"fragment\":" + std::to_string(fragment) + ",\"text\":";
    return head;
}

std::string source_json(const std::string& head, std::string_view text) {
    std::string json = head;
    append_json_string(json, text);
    json += '}';
    return json;
}

// Must equal source_json(head, text).size(), because `fits` decides on this number while `push`
// counts the real string. The added 1 is the closing brace.
std::uint64_t source_size(const std::string& head, std::string_view text) {
    return head.size() + json_string_size(text) + 1;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The largest character boundary of `text` not above `at`.
std::size_t floor_boundary(std::string_view text, std::size_t at) {
    // Example: "aé" is the bytes 61 C3 A9. With at = 2 the loop meets the continuation byte A9 and
    // steps back to 1, so the é is left out whole.
    if (at >= text.size()) return text.size();
    while (at > 0 && is_continuation(text[at])) --at;
    return at;
}

// Where to cut `text` whose first `best` bytes fit: just after the last white space that starts
// within the 512 bytes before `best`, else at `best`.
std::size_t back_off_to_white_space(std::string_view text, std::size_t best) {
    // The comparison keeps the unsigned subtraction from wrapping when `best` is below 512.
    const std::size_t floor = best < kCutBackOffBytes ? 0 : best - kCutBackOffBytes;
    std::size_t end = best;
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && is_continuation(text[start])) --start;
        if (start < floor) break;
        std::size_t next = start;
        // Returning `end` and not `start` leaves the white space in the piece before the cut, so
        // the pieces joined together give the whole text again.
        if (utf8::is_white_space(utf8::next_code_point(text, next))) return end;
        end = start;
    }
    return best;
}

// The first `limit` characters of `text`, and how many characters that is.
std::pair<std::string_view, std::uint64_t> first_characters(std::string_view text, std::uint64_t limit) {
    std::uint64_t count = 0;
    std::size_t at = 0;
    while (at < text.size() && count < limit) {
        // Steps over one lead byte and its continuation bytes. This counts code points correctly
        // only in valid UTF-8, which is why the notes go through valid_text first.
        ++at;
        while (at < text.size() && is_continuation(text[at])) ++at;
        ++count;
    }
    return {text.substr(0, at), count};
}

}  // namespace

// Example: 3,725,000 ms is 3,725 s, which gives hour 1, minute 125 / 60 = 2 and second 5, so
// "01:02:05". One millisecond below the hour is still "59:59".
std::string clock_label(std::uint64_t start_ms) {
    std::string label;
    const std::uint64_t seconds = (start_ms / 1'000) % 60;
    if (start_ms < 3'600'000) {
        append_two_digits(label, start_ms / 60'000);
    } else {
        append_two_digits(label, start_ms / 3'600'000);
        label += ':';
        append_two_digits(label, ((start_ms / 1'000) % 3'600) / 60);
    }
    label += ':';
    append_two_digits(label, seconds);
    return label;
}

QUORLA_JSON_FIELDS(SummaryChunk, input, source_ids, start_ms, end_ms)

QUORLA_JSON_FIELDS(SummaryPlan, chunks, passage_count, notes_characters, notes_limited)

ChunkBuilder::ChunkBuilder(std::string_view notes) {
    m_prefix = "{\"meeting_notes\":";
    append_json_string(m_prefix, notes);
    m_prefix += ",\"transcript_sources\":[";
    // The 2 is the closing "]}" that `finish` adds. With empty notes the count starts at 42 + 2 =
    // 44 bytes.
    m_bytes = m_prefix.size() + 2;
}

bool ChunkBuilder::fits(std::uint64_t json_bytes) const {
    // The extra 1 is the comma before every source but the first; `push` counts it the same way.
    // Exactly kMaxChunkBytes still fits.
    return m_bytes + json_bytes + (m_sources.empty() ? 0 : 1) <= kMaxChunkBytes;
}

void ChunkBuilder::push(std::string json, const data::TranscriptSegment& segment) {
    if (m_sources.empty()) m_start_ms = segment.start_ms;
    // Segments may overlap, so the last one pushed need not end last.
    m_end_ms = std::max(m_end_ms, segment.end_ms);
    m_bytes += json.size() + (m_sources.empty() ? 0 : 1);
    m_sources.push_back(std::move(json));
    m_source_ids.push_back(segment.id);
}

// Uses the builder up: its prefix and ids are moved out, so it must be assigned a fresh value
// before it is filled again, as close_chunk does.
SummaryChunk ChunkBuilder::finish() && {
    SummaryChunk chunk;
    chunk.input.reserve(m_bytes);
    chunk.input = std::move(m_prefix);
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
        if (i > 0) chunk.input += ',';
        chunk.input += m_sources[i];
    }
    chunk.input += "]}";
    chunk.source_ids = std::move(m_source_ids);
    chunk.start_ms = m_start_ms;
    chunk.end_ms = m_end_ms;
    return chunk;
}

Result<SummaryPlan> plan_summary(const std::vector<data::TranscriptSegment>& segments, std::string_view notes) {
    // One segment with text is enough to go on, and this check is what guarantees at least one
    // chunk. Blank segments are still planned as sources.
    bool any_text = false;
    for (const auto& segment : segments) any_text = any_text || !utf8::is_blank(segment.text);
    if (!any_text) return fail("No final transcript available for this meeting.");

    SummaryPlan plan;
    const std::string all_notes = valid_text(notes);
    const auto [included, characters] = first_characters(all_notes, kMaxNotesCharacters);
    plan.passage_count = segments.size();
    plan.notes_characters = characters;
    plan.notes_limited = included.size() < all_notes.size();

    // The notes are escaped once here; each new chunk starts as a copy of this builder and so
    // repeats them.
    const ChunkBuilder empty_builder(included);
    ChunkBuilder builder = empty_builder;
    auto close_chunk = [&] {
        plan.chunks.push_back(std::move(builder).finish());
        builder = empty_builder;
    };
    for (const auto& segment : segments) {
        const std::string text = valid_text(segment.text);
        std::string_view remaining = text;
        std::uint64_t fragment = 1;
        std::string head = source_head(segment, fragment);
        for (;;) {
            if (builder.fits(source_size(head, remaining))) {
                builder.push(source_json(head, remaining), segment);
                break;
            }
            // A source that does not fit beside others moves whole to a fresh chunk. Only one that
            // is too long for an empty chunk reaches the search below.
            if (!builder.empty()) {
                close_chunk();
                continue;
            }
            // Alone it is still too long: the longest prefix that fits, by binary search.
            std::size_t lo = 1;
            std::size_t hi = remaining.size();
            std::size_t best = 0;
            while (lo <= hi) {
                const std::size_t mid = lo + (hi - lo) / 2;
                // The middle may fall inside a character, so the size is tested at the boundary
                // below it. Starting `lo` at 1 keeps `mid` at 1 or more, so `mid - 1` cannot wrap.
                const std::size_t candidate = floor_boundary(remaining, mid);
                if (builder.fits(source_size(head, remaining.substr(0, candidate)))) {
                    best = std::max(best, candidate);
                    lo = mid + 1;
                } else {
                    hi = mid - 1;
                }
            }
            // Not even one character fits beside the notes and this head. Without this exit the
            // cut would be 0 and the loop would never advance.
            if (best == 0)
                return fail(
                    "A transcript passage's source metadata exceeds the summary request limit. Shorten its speaker "
                    "name before retrying.");
            const std::size_t cut = back_off_to_white_space(remaining, best);
            builder.push(source_json(head, remaining.substr(0, cut)), segment);
            // Closing after every cut puts the next fragment into a new chunk, which keeps a
            // segment's id from appearing twice in one source_ids.
            close_chunk();
            // The head is rebuilt because the fragment number is part of it and can grow: 10 takes
            // one byte more than 9.
            head = source_head(segment, ++fragment);
            remaining.remove_prefix(cut);
        }
    }
    if (!builder.empty()) close_chunk();
    return plan;
}

}  // namespace quorla::ai::chunked

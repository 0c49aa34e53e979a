/*
 * Finds transcript citations by searching for a literal marker and judges the id behind each
 * against a set of known ids. Stripping copies the text piece by piece into a new string, putting
 * a fixed notice where a citation fails. Validation changes nothing and stops with an error at the
 * first citation that is unclosed or unknown. Both hold the ids as views, so the caller's vectors
 * must stay alive and unchanged during the call.
 */
#include "data/citations.h"

#include <unordered_set>

#include "core/utf8.h"

namespace quorla::data {

namespace {

constexpr std::string_view kMarker = "(#segment-";
constexpr std::string_view kRemoved = "[unverified citation removed]";

bool ends_token(char32_t c) { return c == '(' || c == ')' || c == '[' || c == ']' || utf8::is_white_space(c); }

// The end of the id that starts at `at`: the first white space or bracket, or the text's end.
std::size_t token_end(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        // Decoding moves `next` past the character, so `at` still points at the delimiter when one
        // is found and the caller can test it.
        std::size_t next = at;
        if (ends_token(utf8::next_code_point(text, next))) return at;
        at = next;
    }
    return at;
}

}  // namespace

StrippedCitations strip_invalid_citations(std::string_view text, const std::vector<std::string>& valid_ids) {
    const std::unordered_set<std::string_view> valid(valid_ids.begin(), valid_ids.end());
    StrippedCitations result;
    result.text.reserve(text.size());
    std::size_t pos = 0;  // start of the remainder
    for (;;) {
        const std::size_t at = text.find(kMarker, pos);
        if (at == std::string_view::npos) {
            result.text.append(text.substr(pos));
            return result;
        }
        const std::size_t id_start = at + kMarker.size();
        const std::size_t id_end = token_end(text, id_start);
        // Only ')' closes a citation. In "(#segment-a b)" the id ends at the space, so the notice
        // replaces "(#segment-a" and " b)" stays in the text, even if "a" is a valid id.
        const bool closed = id_end < text.size() && text[id_end] == ')';
        if (closed && valid.contains(text.substr(id_start, id_end - id_start))) {
            result.text.append(text.substr(pos, id_end + 1 - pos));
            ++result.kept;
            pos = id_end + 1;
            continue;
        }
        // A labelled link "[label](#segment-x)" goes as a whole.
        std::size_t start = at;
        if (at > pos && text[at - 1] == ']') {
            // The search for '[' starts at `pos`, so it cannot reach back into text that was
            // already copied.
            const std::size_t open = text.substr(pos, at - 1 - pos).rfind('[');
            if (open != std::string_view::npos) start = pos + open;
        }
        result.text.append(text.substr(pos, start - pos));
        result.text.append(kRemoved);
        ++result.removed;
        // `id_end` lies past the marker, so each round moves forward and the loop ends.
        pos = closed ? id_end + 1 : id_end;
    }
}

Status validate_citations(std::string_view text, const std::vector<TranscriptSegment>& segments) {
    std::unordered_set<std::string_view> known;
    for (const auto& segment : segments) known.insert(segment.id);

    for (std::size_t at = text.find(kMarker); at != std::string_view::npos; at = text.find(kMarker, at)) {
        const std::size_t id_start = at + kMarker.size();
        // Here the id runs to the next ')' whatever lies between, so white space or brackets
        // become part of the id that is looked up.
        const std::size_t close = text.find(')', id_start);
        if (close == std::string_view::npos)
            return fail("The generated summary contains an incomplete transcript citation");
        if (!known.contains(text.substr(id_start, close - id_start)))
            return fail(
                "The generated summary cited a transcript segment that does not exist. Your previous summary was "
                "preserved.");
        // This may equal the text's size; find then returns npos and the loop ends.
        at = close + 1;
    }
    return {};
}

}  // namespace quorla::data

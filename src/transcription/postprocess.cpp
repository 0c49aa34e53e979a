/*
 * Two filters for transcript segments, built on one shared lower-casing walk. The stock-phrase
 * filter compares the whole trimmed, lowered text with a fixed list and erases matching segments
 * in place. The repetition filter sorts the segments, reduces each text to a comparison key and
 * scans for runs of equal keys. Neither filter needs the other to have run first.
 */
#include "transcription/postprocess.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/utf8.h"

namespace quorla::transcription::postprocess {

namespace {

constexpr std::array<std::string_view, 5> kStockPhrases = {"the end", "subscribe", "like and subscribe",
                                                           "thanks for watching", "thanks for listening"};

// Both gaps below are measured between start times, so a segment's own duration counts towards
// them.
constexpr std::size_t kLongRun = 6;
constexpr std::uint64_t kRunGapMs = 5'000;
constexpr std::uint64_t kRepeatGapMs = 2'000;

// Only two code points outside ASCII lower-case to text holding ASCII: the Kelvin sign to "k"
// and capital I with dot above to "i" plus a combining dot. Every other character lowers to
// something outside ASCII, which can match neither a stock phrase nor a comparison key, so it is
// kept as it is (`nullptr`).
const char* ascii_lower(char32_t c) {
    // Static storage keeps the returned pointer valid after the call. No terminator follows a
    // letter, so the caller must take exactly one byte.
    static constexpr std::array<char, 26> kLetters = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                                                      'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z'};
    if (c >= 'A' && c <= 'Z') return &kLetters[c - 'A'];
    if (c == 0x212A) return &kLetters['k' - 'a'];
    return nullptr;
}

// Calls `emit(byte_or_code_point_text)` for the lower-cased text, piece by piece.
template <class Emit>
void for_each_lowered(std::string_view text, Emit emit) {
    for (std::size_t at = 0; at < text.size();) {
        auto c = utf8::decode(text, at);
        // A byte that does not decode is passed on alone and unchanged, so malformed text still
        // moves the walk forward.
        const std::size_t length = c ? c->length : 1;
        if (c && c->value == 0x130) {
            emit(std::string_view("i\xCC\x87"));
        } else if (const char* lower = c ? ascii_lower(c->value) : nullptr) {
            emit(std::string_view(lower, 1));
        } else {
            emit(text.substr(at, length));
        }
        at += length;
    }
}

bool is_ascii_punctuation(char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The subtraction is unsigned and would wrap to a huge gap if `later` came first; such a pair
// counts as 0 ms apart.
std::uint64_t gap_ms(std::uint64_t earlier, std::uint64_t later) { return later > earlier ? later - earlier : 0; }

}  // namespace

bool is_hallucination(std::string_view text) {
    std::string lowered;
    for_each_lowered(utf8::trim(text), [&](std::string_view piece) { lowered += piece; });
    while (!lowered.empty() && is_ascii_punctuation(lowered.back())) lowered.pop_back();
    return std::find(kStockPhrases.begin(), kStockPhrases.end(), lowered) != kStockPhrases.end();
}

void remove_hallucinations(std::vector<data::TranscriptSegment>& segments) {
    std::erase_if(segments, [](const data::TranscriptSegment& s) { return is_hallucination(s.text); });
}

std::string normalize_for_compare(std::string_view text) {
    std::string key;
    bool pending_space = false;
    for_each_lowered(text, [&](std::string_view piece) {
        for (char c : piece) {
            if (is_ascii_alnum(c)) {
                // A separator is only remembered until the next letter or digit arrives, so none
                // is left at either end: " Hello, World! " becomes "hello world".
                if (pending_space && !key.empty()) key += ' ';
                pending_space = false;
                key += c;
            } else {
                pending_space = true;
            }
        }
    });
    return key;
}

std::vector<data::TranscriptSegment> remove_repetition_artifacts(std::vector<data::TranscriptSegment> segments) {
    if (segments.size() <= 1) return segments;
    // The gap checks below compare neighbours, so they need this order. Being stable, the sort
    // keeps segments with equal starts in their input order.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
    std::vector<std::string> keys;
    keys.reserve(segments.size());
    // Built after the sort, because keys[i] must belong to segments[i].
    for (const auto& s : segments) keys.push_back(normalize_for_compare(s.text));

    std::vector<data::TranscriptSegment> out;
    std::string last_key;  // key of out.back()
    std::size_t i = 0;
    while (i < segments.size()) {
        // A segment with an empty key is dropped, yet it still ends a run: "yes", "...", "yes" is
        // scanned as two runs of one.
        if (keys[i].empty()) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        // Each gap is taken from the previous member, not from the first, so equal lines at 0, 4,
        // 8, 12, 16 and 20 s form one run of six.
        while (end < segments.size() && keys[end] == keys[i] &&
               gap_ms(segments[end - 1].start_ms, segments[end].start_ms) <= kRunGapMs) {
            ++end;
        }
        if (end - i >= kLongRun) {
            out.push_back(std::move(segments[i]));
            out.push_back(std::move(segments[i + 1]));
            last_key = keys[i];
        } else {
            for (std::size_t m = i; m < end; ++m) {
                // The gap counts from the last kept line. Equal lines at 0, 1.5 and 3 s keep the
                // first and third: 1500 ms is within the limit, 3000 ms is not.
                if (!out.empty() && last_key == keys[m] &&
                    gap_ms(out.back().start_ms, segments[m].start_ms) <= kRepeatGapMs) {
                    continue;
                }
                out.push_back(std::move(segments[m]));
                last_key = keys[m];
            }
        }
        i = end;
    }
    return out;
}

}  // namespace quorla::transcription::postprocess

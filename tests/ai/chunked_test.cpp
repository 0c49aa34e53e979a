// The summary plan: the layout of a chunk's input, notes, chunk limits, cuts of long passages,
// the failures, and the merge of action items.
#include "ai/chunked.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "oracle.h"

namespace quorla::ai::chunked {
namespace {

using data::TranscriptSegment;

TranscriptSegment segment(std::string id, std::string text, std::uint64_t start_ms = 0, std::uint64_t end_ms = 0) {
    TranscriptSegment s;
    s.id = std::move(id);
    s.text = std::move(text);
    s.start_ms = start_ms;
    s.end_ms = end_ms;
    s.is_final = true;
    return s;
}

// Every chunk input any test planned, for the round trip through Python's json.
std::vector<std::string>& planned_inputs() {
    // The static lives as long as the process and is not cleared between tests, so it gathers the
    // chunks of all tests run so far. When a test runs in a process of its own, it holds just what
    // that test planned.
    static std::vector<std::string> inputs;
    return inputs;
}

// A helper that returns a value cannot use gtest's ASSERT macros, so a failed plan is recorded
// with EXPECT and an empty plan comes back. Callers therefore assert the number of chunks before
// they index into them, or use at().
SummaryPlan plan(const std::vector<TranscriptSegment>& segments, std::string_view notes) {
    auto result = plan_summary(segments, notes);
    EXPECT_TRUE(result) << result.error();
    if (!result) return {};
    for (const auto& chunk : result->chunks) {
        EXPECT_LE(chunk.input.size(), 64'000u);
        planned_inputs().push_back(chunk.input);
    }
    return std::move(*result);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Plan, SmallMeetingMatchesTheGoldenInput) {
    auto named = segment("seg-1", " Welcome, \"all\".\n", 0, 4'000);
    named.speaker_name = "Ana Lima";
    named.speaker_id = "SPEAKER_00";
    auto id_only = segment("seg-2", "Budget\tis ok\\fine", 3'599'999, 3'600'500);
    id_only.speaker_id = "SPEAKER_01";
    auto nobody = segment("seg-3", "Ende — für heute \x7f", 3'600'000, 3'605'000);
    auto empty_name = segment("seg-4", "   ", 360'000'000, 360'000'001);
    empty_name.speaker_name = "";
    empty_name.speaker_id = "SPEAKER_02";
    // 33 characters but 36 bytes: the é takes two bytes and the ☕ three. The expected
    // notes_characters of 33 below thus tells a count of characters from a count of bytes.
    const std::string notes = "Agenda: \"launch\"\tdate\x01 and café ☕";

    const auto p = plan({named, id_only, nobody, empty_name}, notes);
    ASSERT_EQ(p.chunks.size(), 1u);
    const std::string golden =
        read_file(std::string(QUORLA_SOURCE_DIR_PATH) + "/tests/fixtures/ai/plan_small_input.json");
    ASSERT_FALSE(golden.empty());
    // Newlines at the end of the fixture are cut before the comparison, since the chunk input has
    // none there. A fixture of nothing but newlines gives npos + 1, which is 0, and so an empty
    // text.
    EXPECT_EQ(p.chunks[0].input, golden.substr(0, golden.find_last_not_of('\n') + 1));
    EXPECT_EQ(p.chunks[0].source_ids, (std::vector<std::string>{"seg-1", "seg-2", "seg-3", "seg-4"}));
    EXPECT_EQ(p.chunks[0].start_ms, 0u);
    EXPECT_EQ(p.chunks[0].end_ms, 360'000'001u);
    EXPECT_EQ(p.passage_count, 4u);
    EXPECT_EQ(p.notes_characters, 33u);
    EXPECT_FALSE(p.notes_limited);
    EXPECT_EQ(to_compact_json(Json(p)).substr(0, 10), R"({"chunks":)");
    EXPECT_TRUE(to_compact_json(Json(p)).ends_with(
        R"("source_ids":["seg-1","seg-2","seg-3","seg-4"],"start_ms":0,"end_ms":360000001}],"passage_count":4,"notes_characters":33,"notes_limited":false})"));
}

// An empty list and a list of blank passages fail alike, and notes do not make up for the missing
// text.
TEST(Plan, NothingToSummarize) {
    for (const auto& segments :
         std::vector<std::vector<TranscriptSegment>>{{}, {segment("a", " \n\t"), segment("b", "")}}) {
        auto result = plan_summary(segments, "notes");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "No final transcript available for this meeting.");
    }
    // One passage with text plans the blank ones too.
    const auto p = plan({segment("a", " "), segment("b", "Hi"), segment("c", "")}, "");
    ASSERT_EQ(p.chunks.size(), 1u);
    EXPECT_EQ(p.chunks[0].source_ids, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.passage_count, 3u);
}

TEST(Plan, NotesAreCountedInCharacters) {
    const std::string four = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
    struct Case {
        std::size_t characters;
        std::uint64_t included;
        bool limited;
    };
    // 8,000 characters of four bytes are 32,000 bytes and pass whole; the 8,001st is dropped, the
    // count stays at 8,000 and notes_limited turns true.
    for (const Case c : {Case{8'000, 8'000, false}, Case{8'001, 8'000, true}}) {
        SCOPED_TRACE(c.characters);
        std::string notes;
        for (std::size_t i = 0; i < c.characters; ++i) notes += four;
        const auto p = plan({segment("a", "Hi")}, notes);
        EXPECT_EQ(p.notes_characters, c.included);
        EXPECT_EQ(p.notes_limited, c.limited);
        ASSERT_EQ(p.chunks.size(), 1u);
        EXPECT_TRUE(p.chunks[0].input.starts_with("{\"meeting_notes\":\"" + notes.substr(0, 32'000) + "\","));
    }
}

// An input without notes is 44 bytes of frame; a source of id "a" at 00:00 without speaker is
// 63 bytes besides its text.
constexpr std::size_t kFrame = 44;
// Holds for a one-character id, a five-character time label, a null speaker and a one-digit
// fragment number; a test that changes one of these needs another size. The comma between two
// sources is not included.
constexpr std::size_t kSource = 63;

// The text of each source of each chunk, in order.
std::vector<std::string> fragment_texts(const SummaryPlan& p) {
    std::vector<std::string> texts;
    for (const auto& chunk : p.chunks) {
        auto json = parse_json(chunk.input);
        EXPECT_TRUE(json);
        for (const auto& source : (*json)["transcript_sources"]) texts.push_back(source["text"].get<std::string>());
    }
    return texts;
}

TEST(Plan, ChunkLimitIsExact) {
    // One passage filling a chunk to exactly 64,000 bytes; one byte more is cut off into a
    // second fragment.
    for (std::size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        const std::string text(64'000 - kFrame - kSource + extra, 'x');
        const auto p = plan({segment("a", text, 5, 9)}, "");
        ASSERT_EQ(p.chunks.size(), 1u + extra);
        EXPECT_EQ(p.chunks[0].input.size(), 64'000u);
        if (extra == 1) {
            EXPECT_EQ(fragment_texts(p).back(), "x");
        }
    }
    // A second passage that fills the first chunk exactly joins it; one byte more opens another.
    for (std::size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        const std::string first(1'000, 'y');
        // Two sources share one frame and need one comma between them, hence the extra 1: 64,000 -
        // 44 - 126 - 1 - 1,000 is 62,829 bytes for the second text.
        const std::string second(64'000 - kFrame - 2 * kSource - 1 - first.size() + extra, 'z');
        const auto p = plan({segment("a", first, 0, 10), segment("a", second, 20, 30)}, "");
        ASSERT_EQ(p.chunks.size(), 1u + extra);
        if (extra == 0) {
            EXPECT_EQ(p.chunks[0].input.size(), 64'000u);
            EXPECT_EQ(p.chunks[0].end_ms, 30u);
        } else {
            EXPECT_EQ(p.chunks[1].start_ms, 20u);
            EXPECT_EQ(p.chunks[1].source_ids, std::vector<std::string>{"a"});
        }
    }
}

TEST(Plan, LongPassagesAreCutNearTheLimitAtWhiteSpace) {
    const std::size_t best = 64'000 - kFrame - kSource;  // the largest text of one chunk
    struct Case {
        const char* name;
        std::string text;
        std::size_t cut;
    };
    std::string space_512(70'000, 'x');
    // White space counts up to 512 bytes before the largest text. With best at 63,893, a space at
    // index 63,381 is the furthest that does; the cut falls after it, at 63,382, so the space
    // stays in the first fragment. One byte earlier it is passed over and the cut comes at 63,893.
    space_512[best - 512] = ' ';
    std::string space_513(70'000, 'x');
    space_513[best - 513] = ' ';
    std::string nbsp_near(70'000, 'x');
    // The no-break space is two bytes long and starts at best - 100, so a cut after it lands at
    // best - 98; one byte earlier would leave half a character on each side.
    nbsp_near.replace(best - 100, 2, "\xC2\xA0");
    // The é covers the bytes best - 1 and best, so a cut at best would split it. The cut moves
    // back to best - 1 and the first chunk stays one byte under the limit.
    const std::string across = std::string(best - 1, 'x') + "\xC3\xA9" + std::string(10'000, 'x');
    const Case cases[] = {
        {"white space 512 bytes before", space_512, best - 511},   {"white space 513 bytes before", space_513, best},
        {"no white space", std::string(70'000, 'x'), best},        {"no-break space", nbsp_near, best - 98},
        {"two-byte character across the limit", across, best - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = segment("a", c.text, 1'000, 2'000);
        const auto p = plan({s, segment("b", "after", 3'000, 4'000)}, "");
        ASSERT_EQ(p.chunks.size(), 2u);
        const auto texts = fragment_texts(p);
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0], c.text.substr(0, c.cut));
        EXPECT_EQ(texts[1], c.text.substr(c.cut));
        // The rest opens the next chunk and the next passage joins it.
        EXPECT_EQ(p.chunks[1].source_ids, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(p.chunks[0].start_ms, 1'000u);
        // A cut does not divide the time: both chunks carry the passage's whole span from 1,000
        // ms, and it is passage b that extends the second chunk to 4,000.
        EXPECT_EQ(p.chunks[0].end_ms, 2'000u);
        EXPECT_EQ(p.chunks[1].start_ms, 1'000u);
        EXPECT_EQ(p.chunks[1].end_ms, 4'000u);
        EXPECT_NE(p.chunks[0].input.find(R"("fragment":1,)"), std::string::npos);
        EXPECT_NE(p.chunks[1].input.find(R"("fragment":2,)"), std::string::npos);
    }
    // A passage of several chunks: fragments 1, 2, 3 each alone, escaped text counted.
    const auto p = plan({segment("a", std::string(100'000, '"'))}, "");
    // Each quote takes two bytes once escaped, so 63,893 bytes hold at most 31,946 of them. Three
    // chunks hold at most 95,838 of the 100,000, and the rest needs a fourth.
    ASSERT_EQ(p.chunks.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NE(p.chunks[i].input.find("\"fragment\":" + std::to_string(i + 1) + ","), std::string::npos);
    std::size_t total = 0;
    for (const auto& text : fragment_texts(p)) total += text.size();
    EXPECT_EQ(total, 100'000u);
}

TEST(Plan, MetadataWithoutRoomForText) {
    auto s = segment("a", "Hi");
    s.speaker_name = std::string(64'000, 'n');
    auto result = plan_summary({s}, "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "A transcript passage's source metadata exceeds the summary request limit. Shorten its speaker name "
              "before retrying.");
    // Notes and speaker together: the same speaker fits without the notes.
    s.speaker_name = std::string(15'900, 'n');
    // Each 0x01 is escaped to six bytes, so the notes take 48,000 bytes, and the words after the
    // 8,000th character are dropped. With the 44-byte frame, 61 bytes of source and the
    // 15,900-byte name that makes 64,005, over the limit before any text.
    const std::string notes = std::string(8'000, '\x01') + "beyond the limit";
    auto with_notes = plan_summary({s}, notes);
    ASSERT_FALSE(with_notes);
    EXPECT_EQ(with_notes.error(), result.error());
    EXPECT_EQ(plan({s}, "").chunks.size(), 1u);
}

TEST(Plan, TimeLabels) {
    struct Case {
        std::uint64_t start_ms;
        const char* label;
    };
    // Milliseconds are cut, not rounded: 59,999 gives 00:59. Hours appear from 3,600,000 on, with
    // at least two digits and a third when needed; 36,061,000 is ten hours and 61 seconds, so
    // 10:01:01.
    const Case cases[] = {{0, "00:00"},
                          {59'999, "00:59"},
                          {3'599'999, "59:59"},
                          {3'600'000, "01:00:00"},
                          {36'061'000, "10:01:01"},
                          {360'000'000, "100:00:00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start_ms);
        const auto p = plan({segment("a", "x", c.start_ms)}, "");
        EXPECT_NE(p.chunks.at(0).input.find(std::string("\"time\":\"") + c.label + "\""), std::string::npos);
    }
}

// Chunks of several plans (notes with escapes and non-ASCII, cut passages, escaped quotes)
// must survive Python's json unchanged. The other tests add theirs when run in one process.
TEST(Plan, ChunksRoundTripThroughPythonJson) {
    std::string four_byte_notes;
    for (int i = 0; i < 8'001; ++i) four_byte_notes += "\xF0\x9F\x98\x80";
    std::string spaced(70'000, 'x');
    spaced[63'000] = ' ';
    auto named = segment("seg-1", " Welcome, \"all\".\n\x01", 0, 4'000);
    named.speaker_name = "Ana \"Lima\"";
    plan({named, segment("seg-2", "Ende — für heute \x7f\t", 3'600'000, 3'605'000)}, "Agenda:\t\"launch\"\x1f café ☕");
    plan({segment("a", spaced), segment("b", std::string(100'000, '"'))}, four_byte_notes);
    // The backslashes double to 128,000 bytes, so this passage is cut too, and no cut may split an
    // escape. U+2028 must stay raw, because Python writes it so with ensure_ascii off.
    plan({segment("a", std::string(64'000, '\\') + "\u2028\u00A0é")}, "");

    std::string input;
    for (const auto& chunk : planned_inputs()) input += chunk + "\n";
    // Python keeps the order of keys and writes no spaces with these separators, so equal bytes
    // prove order, escapes and spacing at once. The script works on bytes, so the locale's
    // encoding plays no part.
    const auto python = testing::run_oracle("python3", R"(
import json, sys
for line in sys.stdin.buffer.read().split(b'\n')[:-1]:
    text = json.dumps(json.loads(line.decode('utf-8')), ensure_ascii=False, separators=(',', ':'))
    sys.stdout.buffer.write(text.encode('utf-8') + b'\n')
)",
                                            input);
    ASSERT_EQ(python.status, 0) << python.output.substr(0, 500);
    EXPECT_TRUE(python.output == input) << "a chunk differs from its Python round trip";
}

data::ExtractedActionItem item(std::string title, std::optional<std::string> assigned, std::optional<std::string> due,
                               std::string priority, std::optional<std::string> description = std::nullopt) {
    return {std::move(title), std::move(description), std::move(assigned), std::move(due), std::move(priority)};
}

// Items are the same when title, assignee and due date agree after case and white space are
// folded; another date, or none, keeps them apart. An item with a blank title is dropped.
TEST(Merge, DuplicatesMergeAndOthersStay) {
    const std::vector<data::SummaryResult> answers = {
        {"a",
         std::nullopt,
         {item("Send  the PLAN", "Ana  Lima", "2026-03-09", "medium", "Share it\n\nWith everyone"),
          item("   ", "Ana", std::nullopt, "high"), item("Book room", std::nullopt, std::nullopt, "low")}},
        {"b",
         std::nullopt,
         {item("send the plan", " ana lima ", "2026-03-09", "High", "  with   EVERYONE "),
          item("Send the plan", "Ana Lima", "2026-03-09", "high", "Attach the budget"),
          item("Send the plan", "Ana Lima", "2026-03-10", "low"),
          item("Send the plan", "Ana Lima", std::nullopt, "low"), item("book ROOM", "", std::nullopt, "medium", " "),
          item("Book room", std::nullopt, std::nullopt, "low", "Level 3")}},
    };
    // The first item keeps its place and spelling. "High" does not count as high, so the later
    // "high" is what lifts medium. "with EVERYONE" repeats a paragraph already there and is left
    // out, while "Attach the budget" is added after a blank line. For the room, an empty assignee
    // equals none and a blank description adds nothing.
    const auto merged = merge_actions(answers);
    const std::vector<data::ExtractedActionItem> want = {
        item("Send  the PLAN", "Ana  Lima", "2026-03-09", "high", "Share it\n\nWith everyone\n\nAttach the budget"),
        item("Book room", std::nullopt, std::nullopt, "medium", "Level 3"),
        item("Send the plan", "Ana Lima", "2026-03-10", "low"),
        item("Send the plan", "Ana Lima", std::nullopt, "low"),
    };
    EXPECT_EQ(merged, want);

    // Only blank titles: nothing.
    EXPECT_TRUE(merge_actions({{"a", std::nullopt, {item(" \t", "x", std::nullopt, "high")}}}).empty());
}

TEST(Merge, PriorityRanksAreExact) {
    struct Case {
        const char* first;
        const char* second;
        const char* kept;
    };
    // A strictly higher rank is needed to replace the first text. Case matters, so HIGH does not
    // displace medium; an unknown text such as urgent ranks below medium, and low does not
    // displace Low.
    const Case cases[] = {{"low", "medium", "medium"}, {"medium", "high", "high"},     {"high", "medium", "high"},
                          {"Low", "low", "Low"},       {"urgent", "medium", "medium"}, {"medium", "HIGH", "medium"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        const auto merged = merge_actions(
            {{"",
              std::nullopt,
              {item("T", std::nullopt, std::nullopt, c.first), item("t", std::nullopt, std::nullopt, c.second)}}});
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0].priority, c.kept);
    }
}

// The inputs pick the hard parts of lower-casing and splitting: a capital that grows into two code
// points, a sigma whose form depends on its place in the word, and white space outside ASCII.
TEST(Normalize, MatchesPythonLower) {
    const std::vector<std::string> inputs = {"İSTANBUL ΣΑΣ", "  Ana\t\n LIMA  ", "ẞtraße ǅemal",
                                             "\u00A0x\u3000Y\u2028"};
    std::string input;
    for (const auto& text : inputs) input += Json(text).dump() + "\n";
    const auto python = testing::run_oracle("python3", R"(
import json, sys
for line in sys.stdin.read().split('\n')[:-1]:
    print(json.dumps(' '.join(json.loads(line).split()).lower()))
)",
                                            input);
    ASSERT_EQ(python.status, 0) << python.output;
    std::size_t at = 0;
    for (const auto& text : inputs) {
        SCOPED_TRACE(text);
        const std::size_t end = python.output.find('\n', at);
        auto expected = parse_json(python.output.substr(at, end - at));
        ASSERT_TRUE(expected) << python.output;
        EXPECT_EQ(normalize(text), expected->get<std::string>());
        at = end + 1;
    }
    EXPECT_EQ(normalize("İSTANBUL ΣΑΣ"), "i\u0307stanbul σας");
}

}  // namespace
}  // namespace quorla::ai::chunked

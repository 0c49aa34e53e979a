// Finding the video-meeting link of a calendar event.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/json.h"
#include "detection/calendar.h"
#include "support/temp_dir.h"

namespace quorla::detection::calendar {
namespace {

// Checks extract_video_link against one shared table of texts, and checks the table itself against
// a second parser. The first test compares the function's answer with the link each row expects.
// The second never calls the function: it has Node's URL class parse the candidate of each row
// that expects a link and compares the result with the same expectation. Both walk the rows in
// table order. The last test passes the three arguments separately to fix which one wins.
struct Case {
    std::string text;
    // The link found, and the address the URL Standard parses it from; nothing when none.
    std::optional<std::string> expected;
    std::string candidate;
};

const std::vector<Case>& cases() {
    // Rows often come in pairs that mark a boundary. A trailing full stop or comma is cut but "!"
    // stays; port 443 vanishes as the https default while 8443 is kept; us02web.zoom.us passes but
    // x.meet.google.com does not.
    static const std::vector<Case> table = {
        {"Join: https://zoom.us/j/123456789", "https://zoom.us/j/123456789", "https://zoom.us/j/123456789"},
        {"<https://us02web.zoom.us/j/8?pwd=abc>", "https://us02web.zoom.us/j/8?pwd=abc",
         "https://us02web.zoom.us/j/8?pwd=abc"},
        {"(https://meet.google.com/abc-defg-hij)", "https://meet.google.com/abc-defg-hij",
         "https://meet.google.com/abc-defg-hij"},
        {"see https://meet.google.com/abc-defg-hij.", "https://meet.google.com/abc-defg-hij",
         "https://meet.google.com/abc-defg-hij"},
        {"https://meet.google.com/abc-defg-hij,", "https://meet.google.com/abc-defg-hij",
         "https://meet.google.com/abc-defg-hij"},
        {"https://meet.google.com/abc!", "https://meet.google.com/abc!", "https://meet.google.com/abc!"},
        {"HTTP://ZOOM.US/j/1", "http://zoom.us/j/1", "HTTP://ZOOM.US/j/1"},
        {"zoom.us/j/42", "https://zoom.us/j/42", "https://zoom.us/j/42"},
        {"https://user@zoom.us/j/1", std::nullopt, ""},
        {"https://u:p@meet.google.com/x", std::nullopt, ""},
        {"https://zoom.us:443/j/1#frag", "https://zoom.us/j/1#frag", "https://zoom.us:443/j/1#frag"},
        {"https://zoom.us:8443/my/room?x=1", "https://zoom.us:8443/my/room?x=1", "https://zoom.us:8443/my/room?x=1"},
        {"https://zoom.us/", std::nullopt, ""},
        {"https://zoom.us/s/123", std::nullopt, ""},
        {"https://notzoom.us/j/1", std::nullopt, ""},
        {"https://meet.google.com/", std::nullopt, ""},
        {"https://meet.google.com", std::nullopt, ""},
        {"https://x.meet.google.com/abc", std::nullopt, ""},
        {"https://teams.microsoft.com/l/meetup-join/19%3ameeting",
         "https://teams.microsoft.com/l/meetup-join/19%3ameeting",
         "https://teams.microsoft.com/l/meetup-join/19%3ameeting"},
        {"https://eu.teams.microsoft.com/l/meetup-join/1", std::nullopt, ""},
        {"https://teams.live.com/meet/9876", "https://teams.live.com/meet/9876", "https://teams.live.com/meet/9876"},
        {"https://acme.webex.com/meet/ana", "https://acme.webex.com/meet/ana", "https://acme.webex.com/meet/ana"},
        {"https://whereby.com/room", "https://whereby.com/room", "https://whereby.com/room"},
        {"https://bluejeans.com/123", "https://bluejeans.com/123", "https://bluejeans.com/123"},
        {"https://global.gotomeeting.com/join/123", "https://global.gotomeeting.com/join/123",
         "https://global.gotomeeting.com/join/123"},
        {"https://gotomeeting.com/123", std::nullopt, ""},
        {"ftp://zoom.us/j/1", std::nullopt, ""},
        {"\"https://zoom.us/j/5\"", "https://zoom.us/j/5", "https://zoom.us/j/5"},
        {"[{https://zoom.us/j/6}];", "https://zoom.us/j/6", "https://zoom.us/j/6"},
        {"https://zoom.us/j/a b", "https://zoom.us/j/a", "https://zoom.us/j/a"},  // white space ends a token
        {"https://zoom.us/j/caf\xC3\xA9", "https://zoom.us/j/caf%C3%A9", "https://zoom.us/j/caf\xC3\xA9"},
        {"text\xC2\xA0https://zoom.us/j/7", "https://zoom.us/j/7", "https://zoom.us/j/7"},  // no-break space splits
        {"", std::nullopt, ""},
        {"....", std::nullopt, ""},
    };
    return table;
}

TEST(VideoLink, TokensAcceptedAndRefused) {
    for (const auto& c : cases()) {
        // Comparing whole optionals makes a row without a link demand a refusal, not just skip the
        // check.
        EXPECT_EQ(extract_video_link(std::nullopt, std::nullopt, c.text), c.expected) << c.text;
    }
}

TEST(VideoLink, EveryAcceptedLinkIsWhatTheUrlStandardMakesOfIt) {
    testing::TempDir dir;
    Json candidates = Json::array();
    for (const auto& c : cases()) {
        // Keeps table order, which the comparison at the end depends on.
        if (c.expected) candidates.push_back(c.candidate);
    }
    const auto script = dir.path() / "href.js";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before node opens it. Compact JSON doubles as a JavaScript array literal.
    std::ofstream(script) << "const list = " << to_compact_json(candidates)
                          << ";\nprocess.stdout.write(JSON.stringify(list.map((x) => new URL(x).href)));\n";
    // A non-null pipe only shows that the shell started. If node is absent or new URL throws, that
    // surfaces in the exit status below.
    FILE* pipe = popen(("node " + script.string()).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    auto hrefs = parse_json(out);
    ASSERT_TRUE(hrefs);
    // Counts accepted rows only. The ninth and tenth rows expect nothing, so the eleventh is
    // compared with element 8.
    std::size_t i = 0;
    for (const auto& c : cases()) {
        if (!c.expected) continue;
        EXPECT_EQ(*c.expected, (*hrefs)[i++].get<std::string>()) << c.text;
    }
}

TEST(VideoLink, SourcesAreSearchedInOrderUrlLocationNotes) {
    // A present URL without a meeting link does not end the search; the notes still supply one.
    EXPECT_EQ(extract_video_link("https://example.com/agenda", std::nullopt, "https://zoom.us/j/1"),
              "https://zoom.us/j/1");
    // The location beats the notes, even with the link standing among other words.
    EXPECT_EQ(extract_video_link(std::nullopt, "Room 4 https://meet.google.com/loc", "https://zoom.us/j/1"),
              "https://meet.google.com/loc");
    EXPECT_EQ(extract_video_link("https://zoom.us/j/url", "https://meet.google.com/loc", std::nullopt),
              "https://zoom.us/j/url");
    EXPECT_EQ(extract_video_link(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quorla::detection::calendar

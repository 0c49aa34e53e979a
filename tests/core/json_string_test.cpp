/*
 * Holds json_string to the JSON library's output for ASCII, and json_string_size to the length of
 * what json_string writes. A table then covers what differs by option: the delete character,
 * written raw or as an escape.
 */
#include "core/json_string.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace quorla {
namespace {

// Every ASCII character, alone and in a run, reads as the JSON library writes it, and the size
// is the length written.
TEST(JsonString, WritesEachAsciiCharacterAsTheJsonLibraryDoes) {
    std::string all;
    // Stops before 0x80 because a lone byte from there on is not valid UTF-8, which the library's
    // dump does not accept by default.
    for (int byte = 0; byte < 0x80; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        all += one;
        EXPECT_EQ(json_string(one), Json(one).dump()) << byte;
        EXPECT_EQ(json_string_size(one), json_string(one).size()) << byte;
    }
    EXPECT_EQ(json_string(all), Json(all).dump());
    EXPECT_EQ(json_string_size(all), json_string(all).size());
}

TEST(JsonString, EscapesDeleteOnlyWhenAskedAndPassesOtherBytesOn) {
    struct Case {
        std::string text;
        DeleteCharacter del;
        std::string want;
    };
    const Case cases[] = {
        {"a\x7f", DeleteCharacter::AsIs, "\"a\x7f\""},
        {"a\x7f", DeleteCharacter::Escaped, R"("a\u007f")"},
        {"tab\there \"q\" \\ \x1f", DeleteCharacter::Escaped, R"("tab\there \"q\" \\ \u001f")"},
        {"é\u2028", DeleteCharacter::AsIs, "\"é\u2028\""},
        {"", DeleteCharacter::AsIs, R"("")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_string(c.text, c.del), c.want) << c.text;
        EXPECT_EQ(json_string_size(c.text, c.del), c.want.size()) << c.text;
    }
}

}  // namespace
}  // namespace quorla

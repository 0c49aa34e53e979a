// The platform words and the rule that no visible text of the core names another platform.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/platform_words.h"

namespace quorla {
namespace {

// Pins the exact wording of each listed word, since messages build whole sentences around them.
// Changing a word means changing it here too.
TEST(PlatformWords, SayWhatIsTrueOnLinux) {
    struct Case {
        std::string_view word;
        const char* want;
    };
    const Case cases[] = {
        {platform_words::kThisComputer, "this computer"},
        {platform_words::kYourComputer, "your computer"},
        {platform_words::kTheComputer, "the computer"},
        {platform_words::kKeyring, "your keyring"},
        {platform_words::kKeyringAtStart, "Your keyring"},
        {platform_words::kLoginKeyring, "your login keyring"},
        {platform_words::kKeyringService, "keyring service"},
        {platform_words::kDesktopKeyring, "your desktop's keyring"},
        {platform_words::kDesktopSettings, "your desktop's settings"},
        {platform_words::kSoundSettings, "your desktop's sound settings"},
        {platform_words::kSystemName, "Linux"},
        {platform_words::kSystemAudioAccess, "to record from your desktop's sound server"},
        {platform_words::kChatGptTool, "the Codex command-line tool"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.word, c.want);
}

// Literals and platform words are mixed as template arguments, so the sentence is put together at
// compile time and is available as a plain C string.
inline constexpr const char* kJoined = joined_text<"Saved on ", platform_words::kThisComputer, ".">;

// The static_assert proves that the joined text is a compile-time constant; the run-time checks
// show that it also works as a C string, in concatenation and beside fmt.
TEST(PlatformWords, JoinIntoOneTextAndFormat) {
    static_assert(std::string_view(kJoined) == "Saved on this computer.");
    EXPECT_STREQ(kJoined, "Saved on this computer.");
    EXPECT_EQ(kJoined + std::string(" Done."), "Saved on this computer. Done.");
    EXPECT_EQ(fmt::format("Unlock {} first.", platform_words::kLoginKeyring), "Unlock your login keyring first.");
    // Joining nothing but an empty piece gives an empty string, not a null pointer, which
    // EXPECT_STREQ would tell apart.
    EXPECT_STREQ((joined_text<"">), "");
}

// The text of every string literal of a C++ source, comments left out.
std::vector<std::string> string_literals(const std::string& source) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = source.size();
    // At the top of each turn i stands outside any comment or literal. Each branch must move i
    // past the whole item it recognises, or the inside of a literal would be read as code.
    while (i < n) {
        // Comments are tested before quotes, so a quoted word in a comment is not collected. A //
        // inside a string does no harm, because the string branches have already stepped over it.
        if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
            if (i == std::string::npos) break;
        } else if (source.compare(i, 2, "/*") == 0) {
            i = source.find("*/", i + 2);
            if (i == std::string::npos) break;
            i += 2;
        } else if (source.compare(i, 2, "R\"") == 0 &&
                   (i == 0 || !std::isalnum(static_cast<unsigned char>(source[i - 1])))) {
            const auto open = source.find('(', i + 2);
            // Rebuilds the closing mark from the delimiter between the quote and the parenthesis.
            // For R"x(a)x" the delimiter is x, the mark is )x" and the text collected is a. A bare
            // quote inside the raw text does not end it.
            const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
            const auto end = source.find(close, open);
            out.push_back(source.substr(open + 1, end - open - 1));
            i = end + close.size();
        } else if (source[i] == '\'' && i > 0 && (std::isalnum(static_cast<unsigned char>(source[i - 1])) != 0)) {
            ++i;  // a digit separator, as in 80'000
        } else if (source[i] == '"' || source[i] == '\'') {
            // Character literals go through the same loop as strings so that '"' is stepped over
            // whole and does not open a string.
            const char quote = source[i++];
            std::string text;
            while (i < n && source[i] != quote) {
                // A backslash is copied together with the character after it, so an escaped quote
                // does not end the literal. Escapes stay as written: "a\"b" is collected with its
                // backslash.
                if (source[i] == '\\') text += source[i++];
                text += source[i++];
            }
            ++i;
            if (quote == '"') out.push_back(text);
        } else {
            ++i;
        }
    }
    return out;
}

// Scans the string literals of the C++ sources and headers under src for other platforms' names.
// The scanner and the pattern are each tried on known samples first, because a scan that finds
// nothing would otherwise pass.
TEST(PlatformWords, NoCoreTextNamesAnotherPlatform) {
    // Found in the literal scanner's own checks below, so a broken scanner cannot pass quietly.
    ASSERT_EQ(string_literals("a(\"x\"); // \"Mac\"\n/* \"macOS\" */ b('\"', 8'000); c(R\"(y\")\")"),
              (std::vector<std::string>{"x", "y\""}));

    // Another platform's names, and an application that does not exist here.
    const std::regex other_platform(R"(\bMac\b|macOS|System Settings|\bKeychain\b|ChatGPT [Dd]esktop)");
    // The pattern must match these samples before its silence on the sources means anything. Its
    // word boundaries keep "Mac" from matching inside a longer word such as "Machine".
    for (const char* seen : {"Audio stays on this Mac.", "Install ChatGPT desktop to connect your account."})
        ASSERT_TRUE(std::regex_search(seen, other_platform)) << seen;
    const std::filesystem::path root = std::filesystem::path(QUORLA_SOURCE_DIR_PATH) / "src";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        // Other file kinds and directories are passed over before the count, so the total covers
        // only sources that were scanned.
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        for (const auto& literal : string_literals(buffer.str())) {
            // An EXPECT, so one run reports every offending literal along with its file.
            EXPECT_FALSE(std::regex_search(literal, other_platform))
                << entry.path().lexically_relative(root).string() << ": \"" << literal << "\"";
        }
    }
    // Guards against a wrong root or a filter that matches almost nothing, where the loop would
    // have little or nothing to check.
    EXPECT_GT(files, 50u);
}

}  // namespace
}  // namespace quorla

// The relay address and publish token as the user types them, and the stored form.
#include <gtest/gtest.h>

#include <set>

#include "core/json.h"
#include "follow_ups/relay_connection.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace quorla::follow_ups {
namespace {

// Thirty-two letters is the shortest token the token cases below accept, so a failure in the
// address or round-trip tests does not come from the token.
const std::string kToken(32, 'a');
constexpr const char* kAddressMessage = "Enter the HTTPS relay address.";
// The apostrophe is a typographic one, and the Node script below repeats this sentence. Both
// copies must stay identical, or each base-address case is reported as a mismatch.
constexpr const char* kBaseMessage = "Enter the relay’s HTTPS base address without a path or query.";
constexpr const char* kTokenMessage = "Enter the publish token issued for this relay.";

// Folds both results into one string: address, space and token on success, the error sentence
// otherwise. A wrongly accepted input then shows up as a plain text difference.
std::string outcome(std::string_view address, std::string_view token) {
    auto connection = RelayConnection::validate(address, token);
    return connection ? connection->base_url + " " + connection->token : connection.error();
}

// Every address is checked twice: against the wanted answer, and against what Node's URL makes
// of it (an address Node cannot parse gets the address sentence; one whose text is more than
// its origin and "/" gets the base-address sentence; otherwise Node's text is the stored one).
TEST(RelayConnection, ValidatesTheAddressAsTheUrlStandardReadsIt) {
    struct Case {
        const char* address;
        const char* want;  // the stored address, or the sentence
    };
    // Port 443 is the https default and disappears, while 8443 stays. A bare "?" or "#" has an
    // empty query or fragment, yet Node keeps the mark in href, so the text is longer than origin
    // plus "/". User info is likewise in href but not in origin.
    const Case cases[] = {
        {"HTTPS://Relay.Example.COM:443", "https://relay.example.com/"},
        {"https://relay.example.com:8443", "https://relay.example.com:8443/"},
        {"https://bücher.example", "https://xn--bcher-kva.example/"},
        {"  https://relay.example.com/  ", "https://relay.example.com/"},
        {"\u00a0https://relay.example.com\u2003", "https://relay.example.com/"},
        {"https://127.0.0.1:9443/", "https://127.0.0.1:9443/"},
        {"https://relay.example.com?", kBaseMessage},
        {"https://relay.example.com#", kBaseMessage},
        {"https://relay.example.com/?a=1", kBaseMessage},
        {"https://relay.example.com/v1", kBaseMessage},
        {"https://relay.example.com/v1/", kBaseMessage},
        {"https://user@relay.example.com", kBaseMessage},
        {"https://:secret@relay.example.com", kBaseMessage},
        {"http://relay.example.com", kBaseMessage},
        {"ftp://relay.example.com", kBaseMessage},
        {"relay.example.com", kAddressMessage},
        {"", kAddressMessage},
        {"https://", kAddressMessage},
        {"https://exa mple.com", kAddressMessage},
    };
    testing::TempDir dir;
    Json rows = Json::array();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto connection = RelayConnection::validate(c.address, kToken);
        std::string got = connection ? connection->base_url : connection.error();
        EXPECT_EQ(got, c.want);
        // A failed EXPECT_EQ does not stop the loop, so the row is still recorded and Node judges
        // the actual answer.
        rows.push_back({{"address", c.address}, {"got", got}});
    }
    // Must be written before the oracle starts, since the script reads rows.json from the
    // directory it is given.
    testing::write_file(dir / "rows.json", rows.dump());
    auto out = testing::run_oracle("node", dir.path(), "check.js", R"(
const rows = JSON.parse(require('fs').readFileSync(process.argv[2] + '/rows.json', 'utf8'));
for (const row of rows) {
  let want;
  try {
    const url = new URL(row.address.trim());
    want = url.protocol === 'https:' && url.href === url.origin + '/' ? url.href
         : 'Enter the relay’s HTTPS base address without a path or query.';
  } catch (e) {
    want = 'Enter the HTTPS relay address.';
  }
  if (want !== row.got) console.log('mismatch for ' + JSON.stringify(row.address) + ': node ' + want);
}
console.log('checked ' + rows.length);
)");
    ASSERT_TRUE(out) << out.error();
    // Mismatches print extra lines ahead of the count, so only a clean run over all 19 rows yields
    // exactly "checked 19" and a newline.
    EXPECT_EQ(*out, "checked " + std::to_string(std::size(cases)) + "\n");
}

TEST(RelayConnection, AcceptsOnlyTokensOfThirtyTwoToTwoHundredFiftySixSafeBytes) {
    struct Case {
        std::string token;
        bool accepted;
    };
    // Length counts after trimming: two spaces, 30 nines, "-_" and two spaces make 36 bytes but
    // trim to 32, while the tab case has 34 and trims to 31. The ".", "+" and "=" rows are 32
    // bytes long, so the character alone refuses them. In UTF-8 "é" takes two bytes, making 32 as
    // well.
    const Case cases[] = {
        {std::string(31, 'a'), false},
        {std::string(32, 'a'), true},
        {std::string(256, 'Z'), true},
        {std::string(257, 'Z'), false},
        {"  " + std::string(30, '9') + "-_  ", true},
        {" \t" + std::string(31, 'a') + "\n", false},
        {std::string(31, 'a') + ".", false},
        {std::string(31, 'a') + "+", false},
        {std::string(31, 'a') + "=", false},
        {std::string(30, 'a') + "\u00e9", false},
        {std::string(16, 'a') + " " + std::string(16, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        auto connection = RelayConnection::validate("https://relay.example.com", c.token);
        if (c.accepted) {
            // ASSERT leaves the test on failure, so the token is not read from an error result.
            ASSERT_TRUE(connection) << connection.error();
            const auto first = c.token.find_first_not_of(" \t\n");
            const auto last = c.token.find_last_not_of(" \t\n");
            // For the padded token first is 2 and last is 33, giving the 32 bytes between the
            // spaces.
            EXPECT_EQ(connection->token, c.token.substr(first, last - first + 1));
        } else {
            EXPECT_EQ(connection.error(), kTokenMessage);
        }
    }
    // The address is judged first.
    EXPECT_EQ(outcome("http://relay.example.com", "short"), kBaseMessage);
    EXPECT_EQ(outcome("relay.example.com", "short"), kAddressMessage);
}

TEST(RelayConnection, StoredFormRoundTripsAndRefusesRepeatedOrMissingKeys) {
    auto connection = RelayConnection::validate("https://relay.example.com", kToken);
    ASSERT_TRUE(connection);
    // Compares exact text, so key order and the absence of spaces are part of the stored form, as
    // is the slash that validation added.
    EXPECT_EQ(stored_form(*connection), R"({"base_url":"https://relay.example.com/","token":")" + kToken + R"("})");

    auto back = parse_stored_form(stored_form(*connection));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->base_url, "https://relay.example.com/");
    EXPECT_EQ(back->token, kToken);
    // Keys may come in either order and an unknown one is ignored. Neither "b" nor "t" would pass
    // validate, so parsing does not apply its address and token rules.
    auto extra = parse_stored_form(R"({"token":"t","other":[1],"base_url":"b"})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->base_url, "b");

    // A repeated key is refused even though both values are strings, rather than one silently
    // winning. The others lack a key, hold a number for the token, or are not a JSON object at
    // all.
    for (const char* bad : {R"({"base_url":"b","token":"t","token":"u"})", R"({"base_url":"b"})",
                            R"({"base_url":"b","token":5})", R"(["b","t"])", "", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_stored_form(bad));
    }
}

}  // namespace
}  // namespace quorla::follow_ups

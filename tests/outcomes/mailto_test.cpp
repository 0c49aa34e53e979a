/*
 * Turns email drafts into mailto links and checks the encoding, the length limit and the message
 * for each refusal. A helper builds the draft from a recipient, subject and body; tests that need
 * another channel or a date set it afterwards. One test compares whole links, while another saves
 * links with their expected parts as JSON for a Node script to take apart with URL. The script
 * prints a line per mismatch and then a count, so a passing run prints the count alone.
 */
#include "outcomes/mailto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace quorla::outcomes {
namespace {

data::OutcomeDraft email(std::string recipient, std::string subject, std::string body) {
    data::OutcomeDraft draft;
    draft.id = "d1";
    draft.session_id = "m1";
    draft.channel = "email";
    draft.recipient = std::move(recipient);
    draft.subject = std::move(subject);
    draft.body = std::move(body);
    draft.status = "draft";
    return draft;
}

TEST(Mailto, WritesTheAddressSubjectAndBodyWithSpacesAsPercentTwenty) {
    auto link = mailto(email("ana@example.com", "Q3 plan + budget", "Hi Ana,\nSee notes: \u00e9 ~!/"));
    ASSERT_TRUE(link) << link.error();
    // A space becomes %20 and a plus %2B, so a reader that takes a plus for a space and one that
    // doesn't get the same text. The accented letter is encoded per UTF-8 octet, as C3 A9.
    EXPECT_EQ(*link,
              "mailto:ana@example.com?subject=Q3%20plan%20%2B%20budget&body=Hi%20Ana%2C%0ASee%20notes%3A%20%C3%A9%20%"
              "7E%21%2F");
    // Trimming the recipient includes the no-break space, and an empty body still gets its "body="
    // key.
    EXPECT_EQ(*mailto(email(" \t b@example.org \u00a0", "S", "")), "mailto:b@example.org?subject=S&body=");
}

// Node's URL reads each link back: the address from the path, the subject and the body (with
// its citations already taken out) from the query.
TEST(Mailto, NodeReadsBackTheAddressSubjectAndCleanedBody) {
    struct Case {
        const char* recipient;
        const char* subject;
        const char* body;
        const char* address;       // as Node should read it
        const char* cleaned_body;  // as Node should read it
    };
    // "%41 stays" would read back as "A stays" if the percent sign were not itself encoded. Line
    // breaks in the body keep their form, CRLF or LF, and a citation takes the space before it
    // along, leaving "deck." without a gap.
    const Case cases[] = {
        {"ana@example.com", "Plan for the week", "Two  spaces and a tab\there", "ana@example.com",
         "Two  spaces and a tab\there"},
        {" bo@example.com ", "a+b=c & d", "1+1=2?", "bo@example.com", "1+1=2?"},
        {"c@example.com", "~!/\u00e9*'()", "~!/\u00e9", "c@example.com", "~!/\u00e9"},
        {"d@example.com", "Line", "first\r\nsecond\nthird", "d@example.com", "first\r\nsecond\nthird"},
        {"e@example.com", "Party \U0001F389", "\U0001F44D done", "e@example.com", "\U0001F44D done"},
        {"f@example.com", "Deck", "Send the deck [12:05](#segment-a1). Thanks", "f@example.com",
         "Send the deck. Thanks"},
        {"g@example.com", "Empty", "", "g@example.com", ""},
        {"jos\u00e9@b\u00fccher.example", "Hola", "%41 stays", "jos\u00e9@b\u00fccher.example", "%41 stays"},
    };
    testing::TempDir dir;
    Json rows = Json::array();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipient);
        auto link = mailto(email(c.recipient, c.subject, c.body));
        ASSERT_TRUE(link) << link.error();
        // URLSearchParams reads a literal plus as a space, so none may appear in the link.
        EXPECT_EQ(link->find('+'), std::string::npos) << *link;
        rows.push_back({{"link", *link}, {"address", c.address}, {"subject", c.subject}, {"body", c.cleaned_body}});
    }
    testing::write_file(dir / "links.json", rows.dump());
    // Comparing href with the link shows that the URL parser had nothing to rewrite, and the list
    // of keys shows that no "&" or "=" in a value split the query.
    auto out = testing::run_oracle("node", dir.path(), "check.js", R"(
const fs = require('fs');
const rows = JSON.parse(fs.readFileSync(process.argv[2] + '/links.json', 'utf8'));
for (const row of rows) {
  const url = new URL(row.link);
  const got = {
    protocol: url.protocol,
    address: decodeURIComponent(url.pathname),
    subject: url.searchParams.get('subject'),
    body: url.searchParams.get('body'),
    keys: [...url.searchParams.keys()].join(','),
    href: url.href,
  };
  const want = {protocol: 'mailto:', address: row.address, subject: row.subject, body: row.body,
                keys: 'subject,body', href: row.link};
  if (JSON.stringify(got) !== JSON.stringify(want))
    console.log('mismatch: ' + JSON.stringify(got) + ' != ' + JSON.stringify(want));
}
console.log('checked ' + rows.length);
)");
    ASSERT_TRUE(out) << out.error();
    // The 8 is the number of rows in the table and has to change with it. Any mismatch line makes
    // the output differ and so shows up in the failure.
    EXPECT_EQ(*out, "checked 8\n");
}

TEST(Mailto, AcceptsEightThousandOctetsAndRefusesOneMore) {
    // The head is 29 octets and each x stays one octet when encoded, so 7971 of them give a link
    // of exactly 8000 and 7972 give 8001.
    const std::string head = "mailto:a@b.co?subject=S&body=";
    auto exact = mailto(email("a@b.co", "S", std::string(8000 - head.size(), 'x')));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), 8000u);
    EXPECT_EQ(mailto(email("a@b.co", "S", std::string(8001 - head.size(), 'x'))).error(),
              "This draft is too long for an email link. Copy its text into your mail client instead.");
}

TEST(Mailto, RefusesAnythingButOneAddressBeforeLookingAtTheRest) {
    // Space at the ends is trimmed, but inside the address it refuses. Commas and semicolons
    // separate recipients, and "?", "&" and "#" could change how the link is split. Any percent
    // sign refuses, even the harmless-looking %25.
    const char* refused[] = {
        "",
        "   ",
        "a@@b.co",
        "a@b@c.co",
        "@b.co",
        "a@",
        "a b@c.co",
        "a\tb@c.co",
        "a\u00a0b@c.co",
        "a@b.co,c@d.co",
        "a@b.co;c@d.co",
        "a@b.co?cc=x",
        "a&b@c.co",
        "a#b@c.co",
        "<a@b.co>",
        "a\u2028b@c.co",
        // Separators a mail application decodes into a second recipient or header.
        "attacker%40evil.example%2Cvictim@x.example",
        "a@b.co%2cc@d.co",
        "a@b.co%3Bc@d.co",
        "a@b.co%3Fcc=c@d.co",
        "a%20b@c.co",
        "a@b.co%0D%0ABcc:c@d.co",
        "a%25@b.co",
        // Control characters: a mail application composes nothing from such a link.
        "dana@example.com\x1b[31m\x7f",
        "a\x01@b.co",
        "a\u0085b@c.co",
        "a@b.co\u009b",
    };
    for (const char* recipient : refused) {
        SCOPED_TRACE(recipient);
        // The subject is invalid too: the address is judged first.
        EXPECT_EQ(mailto(email(recipient, "", "")).error(), "Enter one email address before opening a draft.");
    }
    // A draft for another channel gets the address message too, although its address is good.
    auto calendar = email("a@b.co", "S", "");
    calendar.channel = "calendar";
    EXPECT_EQ(mailto(calendar).error(), "Enter one email address before opening a draft.");

    // The title counts as empty after trimming, so a single space is refused.
    EXPECT_EQ(mailto(email("a@b.co", " ", "")).error(), "Use a single-line title of 1\u2013500 characters.");
    // Such a body breaks the link limit as well; the draft's own limit is reported because it is
    // checked first.
    EXPECT_EQ(mailto(email("a@b.co", "S", std::string(50001, 'x'))).error(), "Draft content must be under 50 KB.");
    auto dated = email("a@b.co", "S", "");
    // The links above carry no date, yet a day that does not exist still refuses the draft.
    dated.due_date = "2025-02-30";
    EXPECT_EQ(mailto(dated).error(), "Use a valid date in YYYY-MM-DD format.");
}

}  // namespace
}  // namespace quorla::outcomes

/*
 * Feeds parse_url and form_urlencoded fixed inputs and compares the exact text they produce. Most
 * tests walk a table in which a row pairs an input with its full serialized form, so a change in
 * any part of the address shows up. The first table covers http and https, the second resolves
 * references against a base, and the third covers schemes such as mailto and foo, where other
 * rules hold. The loops name the current input through SCOPED_TRACE, because a failure would
 * otherwise not tell which row it came from.
 */
#include <gtest/gtest.h>

#include "core/form_urlencoded.h"
#include "core/url.h"

namespace quorla {
namespace {

TEST(Url, NormalizesAbsoluteAddresses) {
    struct Case {
        const char* input;
        const char* want;  // nullptr: refused
    };
    constexpr Case kCases[] = {
        {"HTTPS://Example.COM/a/./b/../c", "https://example.com/a/c"},
        {"https://example.com:443", "https://example.com/"},
        {"http://example.com:8080/x?", "http://example.com:8080/x?"},
        {"https://example.com/x#", "https://example.com/x#"},
        {"  https://example.com/a b\t", "https://example.com/a%20b"},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://[0:0::1]:80/", "http://[::1]/"},
        {"https://user:pw@example.com/", "https://user:pw@example.com/"},
        {"https://example.com/%2e%2E/x", "https://example.com/x"},
        {"https://example.com:99999/", nullptr},
        {"https://exa mple.com/", nullptr},
        {"https:///", nullptr},
        {"https://1.2.3.256/", nullptr},
        {"https://bücher.example/", "https://xn--bcher-kva.example/"},
        {"https://B\u00dcCHER.example:8443", "https://xn--bcher-kva.example:8443/"},
        {"https://fa\u00df.de/", "https://xn--fa-hia.de/"},
        {"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/"},
        {"https://\u00ad/", nullptr},
        {"https://b\xFF"
         "cher.example/",
         nullptr},
        {"relative/only", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input);
        if (!c.want) {
            // The streamed text is evaluated only when the expectation fails, so an empty url is
            // not dereferenced here.
            EXPECT_FALSE(url.has_value()) << url->text();
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->text(), c.want);
    }
}

TEST(Url, ResolvesReferencesAgainstABase) {
    // The base has a port, two folders, a query and a fragment, so the rows show which of them a
    // reference keeps.
    auto base = parse_url("https://example.com:8443/v1/updates/latest.json?q#f");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* want;
    };
    // For ../x the last segment latest.json goes first, then updates, leaving /v1/x; surplus ..
    // steps stop at the root. An empty reference keeps the query but drops the fragment.
    // https:other has the base's scheme and no slashes, so it resolves as a relative path.
    constexpr Case kCases[] = {
        {"downloads/latest.dmg", "https://example.com:8443/v1/updates/downloads/latest.dmg"},
        {"../x", "https://example.com:8443/v1/x"},
        {"../../../../x", "https://example.com:8443/x"},
        {"/root", "https://example.com:8443/root"},
        {"//other.org/p", "https://other.org/p"},
        {"?n=1", "https://example.com:8443/v1/updates/latest.json?n=1"},
        {"#top", "https://example.com:8443/v1/updates/latest.json?q#top"},
        {"", "https://example.com:8443/v1/updates/latest.json?q"},
        {"https:other", "https://example.com:8443/v1/updates/other"},
        {"http://elsewhere/", "http://elsewhere/"},
        {"mailto:a@b", "mailto:a@b"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reference);
        auto url = parse_url(c.reference, &*base);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->text(), c.want);
    }
    EXPECT_EQ(parse_url("mailto:a@b")->host, std::nullopt);
    // The text leaves a default port out, but effective_port still reports it.
    EXPECT_EQ(parse_url("https://example.com/")->effective_port(), 443);
}

// Expected texts are what Node's URL (the standard's reference behaviour) writes for each input.
TEST(Url, KeepsOtherSchemesAsTheStandardDoes) {
    struct Case {
        const char* input;
        const char* want;  // nullptr: refused
    };
    // foo has no default port and its host is not lowercased, so Host:0 stays as written. The /.
    // in foo:/.//x must stay: without it the text would read as host x. A user name without a host
    // is refused.
    constexpr Case kCases[] = {
        {"mailto:ana@example.com", "mailto:ana@example.com"},
        {"MAILTO:jos\u00e9@ex.com?x=\u00e9 '#fr ag", "mailto:jos%C3%A9@ex.com?x=%C3%A9%20'#fr%20ag"},
        {"mailto:a\x01"
         "b@c",
         "mailto:a%01b@c"},
        {"mailto:a\"b{c}@d`e", "mailto:a\"b{c}@d`e"},
        {"foo://Host:0/a/../b?q", "foo://Host:0/b?q"},
        {"foo://h\u00e9/x", "foo://h%C3%A9/x"},
        {"foo://[0::1]/x", "foo://[::1]/x"},
        {"foo:/a/./b/../c", "foo:/a/c"},
        {"foo:/.//x", "foo:/.//x"},
        {"foo:///x", "foo:///x"},
        {"foo://", "foo://"},
        {"foo://h?q#f", "foo://h?q#f"},
        {"foo://u@/x", nullptr},
        {"foo://a b/", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input);
        if (!c.want) {
            EXPECT_FALSE(url.has_value()) << url->text();
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->text(), c.want);
    }
    auto mail = parse_url("mailto:a@b?subject=x");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->opaque_path);
    // An opaque path is one unsplit element.
    EXPECT_EQ(mail->path, std::vector<std::string>{"a@b"});
    EXPECT_EQ(mail->query, "subject=x");
}

TEST(FormUrlencoded, EncodesEveryByteButTheUnreservedFew) {
    // The unreserved characters * - . _ stay, a space becomes +, and é takes two escapes for its
    // two bytes. The empty pair still writes its =, unlike an empty list.
    const FormPair pairs[] = {{"subject", "Q3 plan + budget"}, {"body", "a*b-c.d_e ~!/\r\n\u00e9&="}, {"", ""}};
    EXPECT_EQ(form_urlencoded(pairs), "subject=Q3+plan+%2B+budget&body=a*b-c.d_e+%7E%21%2F%0D%0A%C3%A9%26%3D&=");
    EXPECT_EQ(form_urlencoded({}), "");
}

}  // namespace
}  // namespace quorla

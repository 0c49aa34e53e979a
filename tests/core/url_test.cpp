#include <gtest/gtest.h>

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
        {"https://bücher.example/", nullptr},
        {"relative/only", nullptr},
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
}

TEST(Url, ResolvesReferencesAgainstABase) {
    auto base = parse_url("https://example.com:8443/v1/updates/latest.json?q#f");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* want;
    };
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
    EXPECT_EQ(parse_url("https://example.com/")->effective_port(), 443);
}

}  // namespace
}  // namespace quorla

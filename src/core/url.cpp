/*
 * Parses absolute and relative URLs into a Url, normalizes the parts on the way, and writes a Url
 * back as text. parse_url cleans the input and looks for a scheme; from there the text goes to
 * resolve_relative, to parse_authority_and_rest, or is split on the spot when a scheme without
 * special meaning has no authority. The routes share set_path_query_fragment, except for opaque
 * paths, which skip segment splitting. The scheme must be set before that call, since it decides
 * whether backslashes separate segments and how the query is encoded. Failure at any step gives
 * nullopt, with no partly filled Url.
 */
#include "core/url.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <memory>

namespace quorla {

namespace {

constexpr std::array<std::string_view, 4> kSpecialSchemes = {"http", "https", "ws", "wss"};

std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return 0;
}

bool is_special_scheme(std::string_view scheme) {
    return std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), scheme) != kSpecialSchemes.end();
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string to_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string clean_input(std::string_view input) {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    std::string out;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

// The URL Standard's percent-encode sets. C0Control is also what an opaque path or an opaque
// host keeps apart: controls and every byte above 0x7E, nothing else.
enum class EncodeSet { C0Control, Path, Query, SpecialQuery, Fragment, Userinfo };

// '%' is in none of the sets, so escapes already present survive instead of being encoded twice:
// in a path "a b" becomes "a%20b", and "a%20b" stays as it is.
bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) return true;
    std::string_view extra;
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: extra = " \"<>`"; break;
        case EncodeSet::Query: extra = " \"#<>"; break;
        case EncodeSet::SpecialQuery: extra = " \"#<>'"; break;
        case EncodeSet::Path: extra = " \"#<>?`{}"; break;
        case EncodeSet::Userinfo: extra = " \"#<>?`{}/:;=@[\\]^|"; break;
    }
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_encode(std::string_view s, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so "%4" and "%zz" are copied unchanged. The result
        // is not decoded again: "%2541" gives "%41", not "A".
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// One IPv4 part as the URL Standard reads it: decimal, 0x hex or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && lower(s[1]) == 'x') {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    // Only a bare "0x" gets here with nothing left, and it counts as zero.
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, radix);
    // The whole part must be consumed: "08" is refused because 8 is no octal digit. A value too
    // large for 64 bits is refused as well.
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Decides whether a host must be read as an IPv4 address, by its last part, ignoring one trailing
// dot. A last part of plain digits counts even when it is no valid number: "example.09" is true
// here, so parse_host hands it to parse_ipv4, which refuses it, instead of taking it for a domain
// name.
bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = host.find('.', start)) != std::string_view::npos; start = dot + 1)
        parts.push_back(host.substr(start, dot - start));
    parts.push_back(host.substr(start));
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    return parse_ipv4_number(last).has_value();
}

// "127.1", "0x7f.0.0.1" and friends all mean 127.0.0.1.
std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = host.find('.', start)) != std::string_view::npos; start = dot + 1)
        parts.push_back(host.substr(start, dot - start));
    parts.push_back(host.substr(start));
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all the bytes the earlier ones leave, so its limit depends on how many
    // parts there are: 2^32 for one part, 2^24 for two, 256 for four.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// An international domain name in its ASCII form, by UTS #46 as the URL Standard asks for it:
// non-transitional mapping (so "ß" stays and becomes "xn--zca"), names that map to nothing
// refused. libidn2 also applies the IDNA2008 rules, which refuse a few names the standard
// would still accept (symbols such as "☃"); for a host a person types in, that is the safer
// side.
std::optional<std::string> domain_to_ascii(const std::string& utf8) {
    char* out = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(utf8.c_str()), reinterpret_cast<std::uint8_t**>(&out),
                            IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    // Takes ownership before the result code is looked at, so the buffer is released on the
    // failing return too.
    std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
    if (rc != IDN2_OK || !owned || *owned == '\0') return std::nullopt;
    return std::string(owned.get());
}

// Normalizes the host of a special scheme, or refuses it. The order matters: escapes are decoded
// first, so that the IDN conversion, the forbidden characters and the IPv4 test all see the real
// text. "a%2Fb" thus becomes "a/b" and is refused, and "%3127.1" ends up as 127.0.0.1. Only hosts
// with a non-ASCII byte go through domain_to_ascii.
std::optional<std::string> parse_host(std::string_view input) {
    if (input.empty()) return std::nullopt;
    if (input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        std::string inner(input.substr(1, input.size() - 2));
        in6_addr address{};
        if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
        char text[INET6_ADDRSTRLEN];
        if (!inet_ntop(AF_INET6, &address, text, sizeof text)) return std::nullopt;
        // Writing the parsed address back gives one spelling for equal addresses:
        // "[0:0:0:0:0:0:0:1]" becomes "[::1]".
        return "[" + std::string(text) + "]";
    }
    std::string host = percent_decode(input);
    if (host.empty()) return std::nullopt;
    if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        auto ascii = domain_to_ascii(host);
        if (!ascii) return std::nullopt;
        host = std::move(*ascii);
    }
    host = to_lower(host);
    constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
    for (char c : host) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || kForbidden.find(c) != std::string_view::npos) return std::nullopt;
    }
    if (ends_in_number(host)) return parse_ipv4(host);
    return host;
}

// The host of a scheme the standard gives no meaning to: kept as written, with controls and
// bytes above 0x7E percent-encoded. Bracketed IPv6 addresses are still normalized.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') return parse_host(input);
    constexpr std::string_view kForbidden = " #/:<>?@[\\]^|";
    for (char c : input)
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || kForbidden.find(c) != std::string_view::npos)
            return std::nullopt;
    return percent_encode(input, EncodeSet::C0Control);
}

// The escaped spellings of a dot count as dots here and in is_double_dot, since percent_encode
// would otherwise keep "%2e%2e" as an ordinary segment.
bool is_single_dot(std::string_view s) { return s == "." || to_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
    std::string l = to_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Whether `c` ends a path segment: a backslash does so only in special schemes.
bool is_separator(char c, bool special) { return c == '/' || (special && c == '\\'); }

// Appends the segments of `path` to `segments`, resolving dot segments as it goes.
void append_path(std::vector<std::string>& segments, std::string_view path, bool special) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end], special)) ++end;
        std::string_view segment = path.substr(start, end - start);
        bool last = end >= path.size();
        // For "a/b/../c" the ".." removes "b", leaving "a" and "c". With nothing left to remove,
        // ".." has no effect, so a path cannot climb above its root. When a dot segment comes
        // last, an empty segment is added to keep the trailing slash: "a/b/.." becomes "a/".
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(percent_encode(segment, EncodeSet::Path));
        }
        if (last) return;
        start = end + 1;
    }
}

// Splits "path?query#fragment" into the Url's last three parts.
void set_path_query_fragment(Url& url, std::string_view rest, bool keep_base_path) {
    // The fragment is cut off before the query is looked for, because a '?' after the '#' belongs
    // to the fragment: "p#x?y" has no query.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    } else {
        url.fragment.reset();
    }
    std::optional<std::string_view> query;
    if (std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    const bool special = url.is_special();
    if (!keep_base_path) {
        // A path always starts with a slash; the leading one separates nothing.
        if (!rest.empty() && is_separator(rest.front(), special)) rest.remove_prefix(1);
        append_path(url.path, rest, special);
    }
    // Without a '?' the query already in `url` stays, which is how a reference of only "#x" keeps
    // the base's query. A caller that wants it gone resets it first.
    if (query) url.query = percent_encode(*query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
}

// Parses "authority/path?query#fragment" (the slashes before the authority already gone).
std::optional<Url> parse_authority_and_rest(std::string scheme, std::string_view rest) {
    Url url;
    url.scheme = std::move(scheme);
    const bool special = url.is_special();
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end], special) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);

    // The last '@' ends the user info, so in "a@b@host" the host is "host" and the user name
    // becomes "a%40b".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        std::size_t colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) {
            std::string password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
            // An empty password is the same as none, so "user:@host" is written back as
            // "user@host".
            if (!password.empty()) url.password = std::move(password);
        }
    }

    std::string_view host_text = authority;
    std::size_t bracket = authority.rfind(']');
    std::size_t colon = authority.rfind(':');
    // A colon before the closing bracket belongs to an IPv6 address: "[::1]" has no port, while
    // "[::1]:80" does. An empty port, as in "host:", is accepted and ignored.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host_text = authority.substr(0, colon);
        std::string_view port_text = authority.substr(colon + 1);
        if (!port_text.empty()) {
            if (!std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            unsigned long value = 0;
            auto [p, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
            if (error != std::errc() || value > 65535) return std::nullopt;
            if (!special || value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
        }
    }
    if (!special) {
        // Other schemes may have an empty host, but then nothing that belongs to one.
        if (host_text.empty() && (!url.username.empty() || url.password || url.port)) return std::nullopt;
        auto host = parse_opaque_host(host_text);
        if (!host) return std::nullopt;
        url.host = std::move(*host);
        set_path_query_fragment(url, rest, false);
        // Unlike special schemes, "foo://host" has no path at all.
        if (rest.empty() || rest.front() == '?' || rest.front() == '#') url.path.clear();
        return url;
    }
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    set_path_query_fragment(url, rest, false);
    if (url.path.empty()) url.path.emplace_back();
    return url;
}

// The scheme of `input` when it starts with one ("http:" and the like), else nullopt.
std::optional<std::string> leading_scheme(std::string_view input) {
    if (input.empty() || !std::isalpha(static_cast<unsigned char>(input[0]))) return std::nullopt;
    for (std::size_t i = 1; i < input.size(); ++i) {
        char c = input[i];
        // Whatever looks like a scheme is taken as one, known or not: "localhost:8080" yields
        // "localhost".
        if (c == ':') return to_lower(input.substr(0, i));
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Url> resolve_relative(std::string_view input, const Url& base) {
    // With the base limited to special schemes, the tests below can treat a backslash as a slash
    // without asking about the scheme.
    if (!base.is_special() || !base.host) return std::nullopt;
    if (input.size() >= 2 && is_slash(input[0]) && is_slash(input[1])) {
        while (!input.empty() && is_slash(input.front())) input.remove_prefix(1);
        return parse_authority_and_rest(base.scheme, input);
    }
    // Starts from a full copy, so the scheme, user info, host and port carry over; the steps below
    // drop only what the reference replaces. An empty reference loses just the fragment.
    Url url = base;
    url.fragment.reset();
    if (input.empty()) return url;
    if (input.front() == '#') {
        set_path_query_fragment(url, input, true);
        return url;
    }
    // From here on the reference brings its own query or has none; the base's must not leak into
    // the result. A reference starting with '?' still keeps the base's path.
    url.query.reset();
    if (input.front() == '?') {
        set_path_query_fragment(url, input, true);
        return url;
    }
    if (is_slash(input.front())) {
        url.path.clear();
    } else if (!url.path.empty()) {
        url.path.pop_back();  // the base's last segment gives way to the reference
    }
    set_path_query_fragment(url, input, false);
    if (url.path.empty()) url.path.emplace_back();
    return url;
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// Zero means that no port was given and the scheme has no default in the table.
std::uint16_t Url::effective_port() const { return port ? *port : default_port(scheme); }

// Adds only separators, since the parts were encoded while parsing. The "/." case keeps the text
// readable by parse_url: without a host, the segments "" and "x" are written as "foo:/.//x", and
// parsing drops the "." segment and finds the same two again.
std::string Url::text() const {
    std::string out = scheme + ":";
    if (opaque_path) {
        if (!path.empty()) out += path.front();
    } else {
        if (host) {
            out += "//";
            if (!username.empty() || password) {
                out += username;
                if (password) out += ":" + *password;
                out += "@";
            }
            out += *host;
            if (port) out += ":" + std::to_string(*port);
        } else if (path.size() > 1 && path.front().empty()) {
            // "//x" alone would read back as a host.
            out += "/.";
        }
        for (const auto& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse_url(std::string_view raw, const Url* base) {
    // `input` and the views cut from it point into this string, so it must outlive the parsing;
    // the Url keeps its own copies.
    std::string cleaned = clean_input(raw);
    std::string_view input = cleaned;
    auto scheme = leading_scheme(input);
    if (!scheme) {
        if (!base) return std::nullopt;
        return resolve_relative(input, *base);
    }
    // leading_scheme stops at the colon, so the rest starts one character after the scheme's
    // length.
    std::string_view rest = input.substr(scheme->size() + 1);
    if (!is_special_scheme(*scheme)) {
        if (rest.starts_with("//")) return parse_authority_and_rest(*scheme, rest.substr(2));
        Url url;
        url.scheme = *scheme;
        if (rest.starts_with("/")) {
            set_path_query_fragment(url, rest, false);
            return url;
        }
        // "mailto:a@b": an opaque path, kept as written apart from controls and non-ASCII bytes.
        url.opaque_path = true;
        std::size_t hash = rest.find('#');
        if (hash != std::string_view::npos) {
            url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
            rest = rest.substr(0, hash);
        }
        std::size_t mark = rest.find('?');
        if (mark != std::string_view::npos) {
            url.query = percent_encode(rest.substr(mark + 1), EncodeSet::Query);
            rest = rest.substr(0, mark);
        }
        // The whole opaque path is one segment, which text() writes directly after the colon;
        // "mailto:a/../b" therefore keeps its dots.
        url.path.push_back(percent_encode(rest, EncodeSet::C0Control));
        return url;
    }
    // "http:foo" against an http base is a relative reference in the URL Standard.
    if (base && base->scheme == *scheme && (rest.empty() || !is_slash(rest.front())))
        return resolve_relative(rest, *base);
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    return parse_authority_and_rest(*scheme, rest);
}

}  // namespace quorla

/*
 * Parses the head of an HTTP request into an HttpRequest and judges from that head alone whether
 * the request may go further. Header names are stored in lower case, so a lookup through header
 * must ask in lower case, as check_access does. The checks run from host to origin to token and
 * stop at the first failure: a request with the right token but a wrong Host is still BadHost. The
 * token may come from the X-Quorla-Token header, the cookie or the start URL, tried in that order.
 */
#include "host/http_request.h"

#include <algorithm>
#include <cctype>

namespace quorla::testhost {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char from 0x80 up may be.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The value of cookie `name` in a Cookie header, or empty.
std::string_view cookie_value(std::string_view cookies, std::string_view name) {
    while (!cookies.empty()) {
        auto end = cookies.find(';');
        std::string_view pair = trim(cookies.substr(0, end));
        // The whole name must match, and the first match wins. The value runs to the end of the
        // pair, so it may itself contain "=".
        if (auto equals = pair.find('='); equals != std::string_view::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
        if (end == std::string_view::npos) break;
        cookies.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? nullptr : &it->second;
}

Result<HttpRequest> parse_request_head(std::string_view head) {
    HttpRequest request;
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto first = line.find(' ');
    auto last = line.rfind(' ');
    // With a single space both searches give the same position. "GET /a?x=1 HTTP/1.1" has first 3
    // and last 10, so the target is the 6 characters "/a?x=1", split below into path "/a" and
    // query "x=1".
    if (first == std::string_view::npos || last == first) return fail("malformed request line");
    if (line.substr(last + 1) != "HTTP/1.1" && line.substr(last + 1) != "HTTP/1.0") return fail("unsupported version");
    request.method = std::string(line.substr(0, first));
    std::string_view target = line.substr(first + 1, last - first - 1);
    if (!target.starts_with('/')) return fail("malformed target");
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        // A head passed in with its closing blank line leaves an empty field here, which is no
        // error.
        if (field.empty()) continue;
        auto colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return fail("malformed header");
        std::string name = lower(field.substr(0, colon));
        // emplace keeps the earlier entry and reports false, so "Host" followed by "host" fails.
        if (!request.headers.emplace(name, std::string(trim(field.substr(colon + 1)))).second)
            return fail("header sent twice: " + name);
    }
    return request;
}

bool same_secret(std::string_view a, std::string_view b) {
    // An empty expected secret matches nothing, not even an empty cookie value.
    if (a.size() != b.size() || b.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

Access check_access(const HttpRequest& request, const AccessRules& rules) {
    const std::string authority = "127.0.0.1:" + std::to_string(rules.port);
    const std::string* host = request.header("host");
    if (!host || *host != authority) return Access::BadHost;
    const std::string* origin = request.header("origin");
    // Without an Origin only POST is refused, as browsers commonly omit it on a plain GET.
    if (origin ? *origin != "http://" + authority : request.method == "POST") return Access::ForeignOrigin;

    if (const std::string* token = request.header("x-quorla-token"); token && same_secret(*token, rules.token))
        return Access::Allowed;
    if (const std::string* cookies = request.header("cookie");
        cookies && same_secret(cookie_value(*cookies, "quorla_host_token"), rules.token))
        return Access::Allowed;
    // The rest of the query after the 6 characters of "token=" must be the token, so a further
    // parameter makes it fail.
    if (request.method == "GET" && request.path == "/" && request.query.starts_with("token=") &&
        same_secret(std::string_view(request.query).substr(6), rules.token))
        return Access::Bootstrap;
    return Access::BadToken;
}

}  // namespace quorla::testhost

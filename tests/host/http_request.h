#pragma once
// The few HTTP/1.1 rules the test host needs: reading a request head and deciding whether a
// request may reach the interface and the command dispatcher at all.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorla::testhost {

struct HttpRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after "?", without it
    // Lower-case names; a name sent twice fails the parse.
    std::map<std::string, std::string> headers;
    std::string body;

    const std::string* header(std::string_view name) const;
};

// Reads the request line and the headers (everything before the blank line).
Result<HttpRequest> parse_request_head(std::string_view head);

enum class Access {
    Allowed,
    // The start URL with the token in its query: the host sets the token cookie.
    Bootstrap,
    BadHost,
    ForeignOrigin,
    BadToken,
};

struct AccessRules {
    std::uint16_t port = 0;
    std::string token;
};

// Host must be exactly 127.0.0.1:<port>. Origin, when sent, must be exactly
// http://127.0.0.1:<port>, and a POST must send it. The token must come as the
// `quorla_host_token` cookie or the X-Quorla-Token header, or, for GET / only, as the query
// `token=<token>` (the bootstrap that sets the cookie).
Access check_access(const HttpRequest& request, const AccessRules& rules);

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace quorla::testhost

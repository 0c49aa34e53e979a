#pragma once
// The HTTP client of the relay: https only, no redirect followed (a 3xx comes back as it is),
// 10 seconds for a whole request, reply included. Replies are read only where their body
// matters, and then under a cap: a relay has no reason to send more than a few bytes of JSON.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/result.h"
#include "follow_ups/relay_connection.h"

namespace quorla::follow_ups {

// How the relay client is built. The application uses the defaults; tests trust their own root
// and shorten the limit. Nothing here is read from the environment.
struct ClientOptions {
    std::chrono::milliseconds total_timeout{10'000};
    std::optional<std::string> extra_root_ca_pem;
};

// A reply body longer than this counts as unreadable.
inline constexpr std::uint64_t kMaxReplyBytes = 64 * 1024;

// The relay client, or "Could not initialize the Work relay connection.".
Result<HttpClient> client(const ClientOptions& options = {});

// What came back from one request: nothing (no reply), or the status with the body when the
// status was one whose body the caller reads. A body that broke off or grew past the cap is
// none: unreadable.
struct RelayReply {
    int status = 0;
    std::optional<std::string> body;
    bool too_long = false;  // a body was to be read, and it was longer than kMaxReplyBytes
};

// Sends `method` to `path` under the connection's base address with the bearer token, and
// `json_body` as application/json when given. Reads the body only for a status in
// `read_body_of`. Never logs.
std::optional<RelayReply> send(const HttpClient& relay, const RelayConnection& connection, std::string_view method,
                               std::string_view path, const std::optional<std::string>& json_body,
                               std::initializer_list<int> read_body_of);

}  // namespace quorla::follow_ups

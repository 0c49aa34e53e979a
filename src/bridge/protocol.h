#pragma once
// The bridge's JSON-RPC session: the handshake (initialize, then the client's
// notifications/initialized), ping, and the envelope and audit of tools/list and tools/call.
// The tools themselves are in tools.h.
//
// Threading: one Protocol per process, used by its one thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quorla::data {
class Repository;
}

namespace quorla::bridge {

// The protocol version and the name this server answers with.
inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kServerName = "quorla-meetings";

// {"jsonrpc":"2.0","id":…,"error":{"code":…,"message":…}}; the id is null when there is none.
Json error_reply(const std::optional<Json>& id, int code, std::string_view message);

// The reply to a line that is not one JSON value: -32700 "Invalid JSON" with id null.
Json invalid_json_reply();

// The result of initialize, the same on every call.
Json initialize_result();

class Protocol {
public:
    // The reply to one message, none for a notification. Never throws: a failing tool becomes a
    // tool result marked as an error, anything else an error reply.
    std::optional<Json> handle(data::Repository& repository, Json message);

    bool initialized() const { return m_initialized; }
    bool ready() const { return m_ready; }

    // Writes the audit records of the calls answered so far. Called after each reply is out, so
    // that a store busy with another program's write never holds a reply back; a record the
    // store refuses (busy or full) stays for the next call, any other failure drops it.
    void write_audits(data::Repository& repository);

private:
    struct PendingAudit {
        std::string created_at;
        std::string tool;
        std::string result;
    };

    std::optional<Json> dispatch(data::Repository& repository, const Json& message, const std::optional<Json>& id);
    Json call_tool(data::Repository& repository, const Json& message, const Json& id);

    bool m_initialized = false;          // initialize was answered with a result
    bool m_ready = false;                // and the client has said it is initialized since
    std::vector<PendingAudit> m_audits;  // oldest first
};

}  // namespace quorla::bridge

#pragma once
// A stand-in AI provider on 127.0.0.1 for tests: the Responses, Chat Completions and
// Anthropic-style message endpoints and the model list under "/v1", each answering in its
// protocol's shape. Every request is recorded. Summary answers follow a queue of scripts (one
// per request, then the default): a summary citing the first source id it was sent or an
// invented one, a model text of the test's choosing, any status, any raw body, a redirect, a
// body that stalls, and an answer held until the test releases it.
//
//   MockProvider mock;
//   mock.push({.kind = MockScript::Kind::Status, .status = 429});
//   route.base_url = mock.base_url();
//   ... generate a summary ...
//   EXPECT_EQ(mock.requests().at(0).header("Authorization"), "Bearer k");
//
// Threading: the methods may be called from any thread while requests are served.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/http_server.h"

namespace quorla::testing {

struct MockScript {
    enum class Kind {
        Summary,   // a finished answer whose model text is `model_text` or a cited summary
        Status,    // `status` with a small JSON error body
        RawBody,   // `status` with `body` exactly
        Redirect,  // 302 to `location`
        Stall,     // 200, `stall_after` bytes of a body, then silence
    };
    Kind kind = Kind::Summary;
    // Summary: the model's text; when absent, a summary citing the first source id it was sent
    // (or "invented-id" when `cite_invented_id`), with one action item citing it too.
    std::optional<std::string> model_text;
    bool cite_invented_id = false;
    int status = 200;
    std::string body;
    std::string location;
    std::size_t stall_after = 16;
    // Hold the answer until `release()`.
    bool hold = false;

    // Reads a script from the JSON the test-only executable accepts: {"kind": "summary" |
    // "status" | "raw_body" | "redirect" | "stall", and the fields above by name}.
    static std::optional<MockScript> from_json(const Json& value);
};

class MockProvider {
public:
    MockProvider();
    ~MockProvider();
    MockProvider(const MockProvider&) = delete;
    MockProvider& operator=(const MockProvider&) = delete;

    // "http://127.0.0.1:<port>/v1": a base URL for a route.
    std::string base_url() const;
    HttpServer& server() { return m_server; }

    // Queues the answer of the next summary request.
    void push(MockScript script);
    // The answer of every summary request once the queue is empty.
    void set_default(MockScript script);
    // Lets every answer held now go; later ones are held again.
    void release();
    // The ids the model list answers with.
    void set_models(std::vector<std::string> ids);

    std::vector<ReceivedRequest> requests() const;
    // How many answers are being held right now.
    std::size_t held() const;

    // The first transcript source id in a summary request's user message, if any.
    static std::optional<std::string> first_source_id(const ReceivedRequest& request);

private:
    ScriptedResponse answer(const ReceivedRequest& request, std::string_view protocol);
    ScriptedResponse models(const ReceivedRequest& request) const;

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_released;
    std::deque<MockScript> m_queue;
    MockScript m_default;
    std::vector<std::string> m_models = {"mock-model-a", "mock-model-b"};
    std::uint64_t m_releases = 0;
    bool m_closing = false;
    std::size_t m_held = 0;
    // Last: destroyed first, after the destructor has let held answers go.
    HttpServer m_server;
};

}  // namespace quorla::testing

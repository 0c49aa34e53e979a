// The mock AI provider as a program of its own, for browser tests of the summary screens. It
// prints its base URL ("http://127.0.0.1:<port>/v1") on the first line of standard output and
// serves until standard input closes. Test-only: never installed.
//
// Beside the provider endpoints it answers, on the same port:
//   POST /__mock/script   queue the answer of the next summary request (MockScript JSON)
//   POST /__mock/default  the answer once the queue is empty
//   POST /__mock/release  let held answers go
//   GET  /__mock/requests the requests so far: [{"method","target","body"}]
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "support/mock_provider.h"

namespace {

using quorla::Json;
using quorla::testing::MockProvider;
using quorla::testing::MockScript;
using quorla::testing::ReceivedRequest;
using quorla::testing::ScriptedResponse;

ScriptedResponse text(int status, std::string body) {
    return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

}  // namespace

int main() {
    try {
        MockProvider mock;
        auto scripted = [&mock](bool as_default) {
            return [&mock, as_default](const ReceivedRequest& request) {
                auto body = quorla::parse_json(request.body);
                auto script = body ? MockScript::from_json(*body) : std::nullopt;
                if (!script) return text(400, R"({"error":"not a script"})");
                if (as_default) mock.set_default(std::move(*script));
                else mock.push(std::move(*script));
                return text(200, "{}");
            };
        };
        mock.server().on("/__mock/script", scripted(false));
        mock.server().on("/__mock/default", scripted(true));
        mock.server().on("/__mock/release", [&mock](const ReceivedRequest&) {
            mock.release();
            return text(200, "{}");
        });
        mock.server().on("/__mock/requests", [&mock](const ReceivedRequest&) {
            Json list = Json::array();
            for (const auto& r : mock.requests()) {
                if (r.path().starts_with("/__mock/")) continue;
                list.push_back({{"method", r.method}, {"target", r.target}, {"body", r.body}});
            }
            return text(200, quorla::to_compact_json(list));
        });
        std::cout << mock.base_url() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mock provider failed: %s\n", e.what());
        return 1;
    }
}

/*
 * Starts the host, learns its address from what it prints, and then talks to it over loopback
 * HTTP. The start step blocks until the first line of output and takes the port and token from it;
 * every later command is a POST that carries both. Failures on the way come back as error text in
 * the Result, while a host that does not quit in time fails the running test.
 */
#pragma once
// The test host as a child process on a data folder of the test's, and its command route.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "core/json.h"
#include "desktop_support/child_process.h"
#include "support/sanitizer.h"

namespace quorla::testing {

class HostProcess {
public:
    static Result<std::unique_ptr<HostProcess>> start(const std::filesystem::path& data_dir,
                                                      std::map<std::string, std::string> environment = {},
                                                      std::vector<std::string> args = {}) {
        using namespace std::chrono_literals;
        // Set after the caller's map is taken, so these two entries win over the same keys in it.
        environment["VELMO_QUINT_DATA_DIR"] = data_dir.string();
        environment["NO_COLOR"] = "1";
        args.insert(args.begin(), QUORLA_TEST_HOST);
        auto child = ChildProcess::start(args, environment);
        if (!child) return fail(child.error());
        auto host = std::unique_ptr<HostProcess>(new HostProcess(std::move(*child)));
        if (!host->m_child->wait_for_output("\n", hang_guard(std::chrono::milliseconds(20s))))
            return fail("the host did not start: " + host->m_child->err());
        std::smatch match;
        // A named copy, because the match holds iterators into this string.
        const std::string out = host->m_child->out();
        if (!std::regex_search(out, match,
                               std::regex("QUORLA_TEST_HOST_URL=http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]+)")))
            return fail("no start URL: " + out);
        host->m_origin = "http://127.0.0.1:" + match[1].str();
        host->m_token = match[2].str();
        return host;
    }

    // The command's value, or its error text.
    Result<Json> invoke(const std::string& command, const Json& args = Json::object()) {
        using namespace std::chrono_literals;
        auto client = HttpClient::create();
        if (!client) return fail(client.error());
        HttpRequest request;
        request.method = "POST";
        request.url = m_origin + "/__quorla/invoke/" + command;
        request.headers = {{"Origin", m_origin}, {"X-Quorla-Token", m_token}, {"Content-Type", "application/json"}};
        request.body = to_compact_json(args);
        request.total_timeout = hang_guard(std::chrono::milliseconds(60s));
        auto response = client->fetch(request);
        if (!response) return fail("no answer: " + response.error().message);
        auto answer = parse_json(response->body);
        if (!answer) return fail("not JSON: " + response->body);
        // The HTTP status is not looked at: a command's failure is told by the "error" key in the
        // body alone.
        if (answer->contains("error")) return fail((*answer)["error"].get<std::string>());
        return (*answer)["value"];
    }

    // Quits the host and returns everything it printed.
    std::string stop() {
        using namespace std::chrono_literals;
        m_child->signal(SIGTERM);
        // EXPECT rather than ASSERT, which cannot return from a function with a value; after a
        // timeout the output so far is still returned.
        EXPECT_TRUE(m_child->wait(hang_guard(std::chrono::milliseconds(20s))).has_value()) << m_child->err();
        return m_child->out() + m_child->err();
    }

    // The host's process, for tests that signal it themselves.
    ChildProcess& process() { return *m_child; }

private:
    explicit HostProcess(std::unique_ptr<ChildProcess> child) : m_child(std::move(child)) {}
    std::unique_ptr<ChildProcess> m_child;
    std::string m_origin;
    std::string m_token;
};

}  // namespace quorla::testing

#pragma once
// Tests of the relay connection's commands and of the delivery: a meeting store with one
// finished meeting, an in-memory secret store behind a wrapper that can fail the next call,
// and a relay on 127.0.0.1 speaking TLS with a root that only these tests' clients trust.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/store_commands_fixture.h"
#include "follow_ups/relay_connection.h"
#include "platform/fakes/memory_secret_store.h"
#include "platform/fakes/scripted_secret_store.h"
#include "support/http_server.h"

namespace quorla::testing {

class FollowUpTest : public StoreCommands {
protected:
    FollowUpTest();

    static constexpr const char* kService = "com.velmoquint.work-follow-ups";
    // Tokens of the relay's own making (32 to 256 of [0-9A-Za-z_-]).
    static std::string token(char fill) { return "pub_" + std::string(40, fill); }

    // The relay's status answer (subscribed by default) and its answer to deliveries.
    void answer_status(ScriptedResponse answer) { relay->on("/v1/assistant-events/status", std::move(answer)); }
    void answer_deliveries(ScriptedResponse answer) { relay->on("/v1/assistant-events", std::move(answer)); }

    // A command's answer. Commands here may wait on TLS exchanges with the relay, so the wait is
    // only a guard against a hang (longer under the sanitizers).
    Result<Json> call(const std::string& name, Json args = Json::object());
    // save_chatgpt_work_follow_ups with a new connection to the test relay, or none.
    Result<Json> save(bool enabled, std::optional<std::string> relay_url, std::optional<std::string> publish_token);
    Result<Json> connect(bool enabled, char token_fill = 'a') {
        return save(enabled, relay->url("/"), token(token_fill));
    }
    // {"chatgpt_work":{...}} as compact text.
    static std::string settings(bool enabled, bool configured, const char* last_status = nullptr);
    std::string settings_now();

    // The relay items of the secret store, by account.
    std::map<std::string, std::string> items() const;
    // The stored form of a connection to the test relay with `token`.
    std::string stored(const std::string& publish_token) const;
    // The slot recorded in the configuration, or "" when none.
    std::string slot();
    std::size_t relay_requests() const { return relay->requests().size(); }
    // Polls `done` until it holds or a guard against a hang of about 5 s passes (longer under
    // the sanitizers, where each TLS exchange is several times slower); answers `done()`.
    static bool wait_for(const std::function<bool()>& done);

    std::shared_ptr<platform::MemorySecretStore> memory = std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<platform::ScriptedSecretStore> secrets = std::make_shared<platform::ScriptedSecretStore>(memory);
    std::unique_ptr<HttpServer> relay;
};

}  // namespace quorla::testing

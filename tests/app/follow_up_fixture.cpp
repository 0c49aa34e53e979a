/*
 * Wires a TLS relay on the loopback address, an in-memory secret store and the application state
 * together, and gives tests short ways to run commands and read back what they stored. The
 * constructor must finish before a command runs, because it sets the relay's default answers, the
 * secret store and the client options that commands use. Commands go through the shell, while the
 * stored items are read directly from memory, past the wrapper that can fail calls.
 */
#include "app/follow_up_fixture.h"

#include "support/poll.h"
#include "support/sanitizer.h"
#include "support/test_certificates.h"

namespace quorla::testing {

using namespace std::chrono_literals;

FollowUpTest::FollowUpTest() {
    const auto& certificates = test_certificates();
    // Throws because gtest's fatal assertions cannot be used in a constructor.
    if (!certificates) throw std::runtime_error(certificates.error());
    relay = std::make_unique<HttpServer>(certificates->server);
    answer_status({.status = 200, .body = R"({"subscribed":true})"});
    answer_deliveries({.status = 200, .body = R"({"delivered":true})"});
    state().secret_store = secrets;
    // Only a guard against a hang: TLS under the sanitizers takes several times longer.
    state().follow_up_options.client = {.total_timeout = hang_guard(5s), .extra_root_ca_pem = certificates->root_pem};
}

bool FollowUpTest::wait_for(const std::function<bool()>& done) {
    return static_cast<bool>(quorla::testing::poll_until(done, 5s));
}

Result<Json> FollowUpTest::call(const std::string& name, Json args) {
    return harness.shell.call(name, std::move(args), false, hang_guard(10s));
}

Result<Json> FollowUpTest::save(bool enabled, std::optional<std::string> relay_url,
                                std::optional<std::string> publish_token) {
    Json args = {{"enabled", enabled}};
    // Both keys are present even without a value, as JSON null, so saving just the switch sends
    // the same shape as saving a connection.
    args["relayUrl"] = relay_url ? Json(*relay_url) : Json(nullptr);
    args["publishToken"] = publish_token ? Json(*publish_token) : Json(nullptr);
    return call("save_chatgpt_work_follow_ups", std::move(args));
}

std::string FollowUpTest::settings(bool enabled, bool configured, const char* last_status) {
    Json work = {{"enabled", enabled},
                 {"configured", configured},
                 {"last_delivery_status", last_status ? Json(last_status) : Json(nullptr)}};
    return to_compact_json(Json{{"chatgpt_work", work}});
}

std::string FollowUpTest::settings_now() {
    auto answer = call("get_follow_up_settings");
    return answer ? to_compact_json(*answer) : std::string(answer.error());
}

std::map<std::string, std::string> FollowUpTest::items() const {
    std::map<std::string, std::string> found;
    for (const auto& [address, bytes] : memory->items())
        if (address.first == kService) found[address.second] = bytes;
    return found;
}

// Keys and spacing are fixed here because tests compare this text byte for byte with the stored
// item.
std::string FollowUpTest::stored(const std::string& publish_token) const {
    return R"({"base_url":")" + relay->url("/") + R"(","token":")" + publish_token + R"("})";
}

// A configuration that cannot be read also gives "".
std::string FollowUpTest::slot() {
    auto config = store().work_follow_up_config();
    return config && config->credential_slot ? *config->credential_slot : "";
}

}  // namespace quorla::testing

// The key store on a real keyring that other programs change under it, that does not exist,
// or that hangs: each answer says what happened, and none asks to unlock an unlocked keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/ids.h"
#include "credentials/keychain_store.h"
#include "platform/linux/libsecret_secret_store.h"
#include "support/keyring_session.h"
#include "support/piped_process.h"
#include "support/temp_dir.h"

namespace quorla::credentials {
namespace {

using testing::PipedProcess;

const std::string kNoService =
    "No keyring service answers. Start your desktop's keyring, then retry in Settings. Cloud summaries are "
    "unavailable until access succeeds.";

std::unique_ptr<PipedProcess> start_child(const std::vector<std::string>& argv) {
    PipedProcess::Options options;
    options.environment = testing::KeyringSession::shared().environment();
    auto child = PipedProcess::start(argv, options);
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : nullptr;
}

// Two other copies of the program save and remove the item over and over while this one
// reads it: the item is found and gone again between the calls of one operation. Every answer
// is one of the saved keys or none, and no operation fails.
TEST(KeyringUnderChurn, ReadsSavesAndRemovesAnswerTrulyWhileTheItemComesAndGoes) {
    ASSERT_EQ(testing::KeyringSession::shared().error(), "");
    const std::string account = "churn-" + new_uuid_v4();
    const KeychainStore item{"com.velmoquint.test", account};
    auto secrets = platform::make_libsecret_secret_store();
    const std::string rounds = "150";
    auto saver = start_child({QUORLA_KEYRING_CHILD, "save", account, rounds});
    auto remover = start_child({QUORLA_KEYRING_CHILD, "remove", account, rounds});
    ASSERT_TRUE(saver && remover);

    std::vector<std::string> failures;
    std::set<std::string> seen;
    for (int i = 0; i < 150; ++i) {
        auto read = item.read(*secrets);
        if (!read) failures.push_back(read.error());
        else seen.insert(read->value_or("(none)"));
    }
    auto saved = saver->finish(std::chrono::seconds(120));
    auto removed = remover->finish(std::chrono::seconds(120));
    ASSERT_TRUE(saved && removed);
    EXPECT_EQ(saved->status, 0) << saved->err;
    EXPECT_EQ(removed->status, 0) << removed->err;
    EXPECT_EQ(saved->out, "");
    EXPECT_EQ(removed->out, "");
    EXPECT_EQ(failures, std::vector<std::string>{});
    for (const std::string& answer : seen) EXPECT_TRUE(answer == "(none)" || answer.starts_with("sk-churn-")) << answer;
    ASSERT_TRUE(item.remove(*secrets));
}

// A session with no bus to ask, and one whose bus has no keyring service and cannot start one.
TEST(KeyringOutage, NoKeyringServiceIsSaidSo) {
    testing::TempDir temp;
    const auto config = temp / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir="
                          << temp.path().string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string no_bus = "unix:path=" + (temp / "no-bus").string();
    struct Case {
        const char* what;
        const char* operation;
        bool bus_without_service;
    };
    const Case cases[] = {{"no bus", "read", false},
                          {"no bus", "save", false},
                          {"bus without the service", "read", true},
                          {"bus without the service", "remove", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.operation);
        std::vector<std::string> argv = {QUORLA_KEYRING_CHILD, c.operation, "outage", "1"};
        if (c.bus_without_service)
            argv.insert(argv.begin(), {"/usr/bin/dbus-run-session", "--config-file=" + config.string(), "--"});
        PipedProcess::Options options;
        options.environment = {{"DBUS_SESSION_BUS_ADDRESS", no_bus}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
        auto finished = PipedProcess::run(argv, "", options, std::chrono::seconds(60));
        ASSERT_TRUE(finished) << finished.error();
        EXPECT_EQ(finished->status, 0) << finished->err;
        EXPECT_EQ(finished->out, std::string(c.operation) + " failed: " + kNoService + "\n");
    }
}

// A hung keyring daemon holds the call until its time-out, once: the answer comes after one
// time-out, not two, and says that the service does not respond. Once the daemon runs again,
// the item is read as before.
TEST(KeyringOutage, AHungServiceIsAskedOnceAndSaidNotToRespond) {
    const auto& session = testing::KeyringSession::shared();
    ASSERT_EQ(session.error(), "");
    const KeychainStore item{"com.velmoquint.test", "hung-" + new_uuid_v4()};
    const auto timeout = std::chrono::seconds(2);
    auto secrets = platform::make_libsecret_secret_store(timeout);
    ASSERT_TRUE(item.write(*secrets, "sk-kept"));

    ASSERT_EQ(session.freeze(), "");
    struct Resume {
        const testing::KeyringSession& session;
        ~Resume() { EXPECT_EQ(session.resume(), ""); }
    } resume{session};
    const auto start = std::chrono::steady_clock::now();
    auto read = item.read(*secrets);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(read ? std::string("(answered)") : read.error(),
              "The keyring service does not respond. Restart your desktop's keyring or log in again, then retry in "
              "Settings. Cloud summaries are unavailable until access succeeds.");
    EXPECT_LT(waited, 2 * timeout);
    EXPECT_EQ(session.resume(), "");

    EXPECT_EQ(item.read(*secrets).value_or(std::nullopt), "sk-kept");
    ASSERT_TRUE(item.remove(*secrets));
}

}  // namespace
}  // namespace quorla::credentials

// The relay connection in the real keyring: gnome-keyring on a private session bus, unlocked
// with a password, and the desktop's own secret-tool to look at what was left there.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/follow_up_fixture.h"
#include "platform/linux/libsecret_secret_store.h"
#include "support/keyring_session.h"

namespace quorla::testing {
namespace {

std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST_F(FollowUpTest, ASecondSaveLeavesExactlyOneKeyringItemHoldingTheCompactForm) {
    const auto& session = KeyringSession::shared();
    ASSERT_EQ(session.error(), "");
    state().secret_store = platform::make_libsecret_secret_store();

    ASSERT_TRUE(connect(true, 'a'));
    ASSERT_TRUE(connect(true, 'b'));
    const std::string found =
        command_output("secret-tool search --all service com.velmoquint.work-follow-ups 2>/dev/null");
    std::size_t secrets = 0;
    for (std::size_t at = 0; (at = found.find("\nsecret = ", at)) != std::string::npos; ++at) ++secrets;
    EXPECT_EQ(secrets, 1u) << found;
    EXPECT_NE(found.find("\nsecret = " + stored(token('b')) + "\n"), std::string::npos) << found;

    // Forgetting removes it.
    ASSERT_TRUE(call("forget_chatgpt_work_follow_ups"));
    EXPECT_EQ(
        command_output("secret-tool search --all service com.velmoquint.work-follow-ups 2>/dev/null").find("secret = "),
        std::string::npos);
}

}  // namespace
}  // namespace quorla::testing

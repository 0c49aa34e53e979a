// The official protocol client (npm @modelcontextprotocol/sdk, pinned in tests/mcp_client) as
// the oracle: it starts the real `quorla --mcp` over standard input and output and checks the
// handshake, the tool list and the tools' results (tests/mcp_client/check.mjs).
#include <gtest/gtest.h>

#include "bridge/bridge_store.h"
#include "support/piped_process.h"
#include "support/temp_dir.h"

namespace quorla::bridge {
namespace {

using namespace std::chrono_literals;

TEST(McpClient, ServesTheOfficialClient) {
    quorla::testing::TempDir dir;
    auto store = quorla::testing::open_store(dir.path());
    quorla::testing::add_meeting(*store, "alpha", "2026-03-02T09:00:00+00:00", true, "Budget review");
    quorla::testing::add_segments(*store, "alpha", 3);
    quorla::testing::add_meeting(*store, "beta", "2026-03-03T09:00:00+00:00", true, "Hiring");
    quorla::testing::add_meeting(*store, "private", "2026-03-04T09:00:00+00:00", false, "Budget cuts");
    quorla::testing::set_bridge(*store, true, true);

    const std::string script = std::string(QUORLA_MCP_CLIENT_DIR) + "/check.mjs";
    auto client =
        quorla::testing::PipedProcess::start({"/usr/bin/env", "node", script, QUORLA_BINARY, dir.path().string()}, {});
    ASSERT_TRUE(client) << client.error();
    auto line = (*client)->read_line(60s);
    if (line != "unshare beta") {
        auto ended = (*client)->finish(5s);
        FAIL() << "the client stopped early: " << (ended ? ended->err : ended.error());
    }
    // The running bridge sees the change at its next call.
    ASSERT_TRUE(store->share_meeting("beta", false));
    ASSERT_TRUE((*client)->write("go\n"));
    auto finished = (*client)->finish(60s);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->status, 0) << finished->err;
    EXPECT_EQ(finished->out, "ok\n") << finished->err;
    EXPECT_EQ(finished->err, "");
}

}  // namespace
}  // namespace quorla::bridge

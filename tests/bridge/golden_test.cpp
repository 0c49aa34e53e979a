#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/golden.h"
#include "bridge/protocol.h"
#include "bridge/tools.h"

namespace quorla::bridge {
namespace {

TEST(BridgeGolden, InitializeAndToolListAreFixedByteForByte) {
    const auto initialize = quorla::testing::golden("initialize_result.json");
    const auto list = quorla::testing::golden("tools_list.json");
    ASSERT_FALSE(initialize.empty());
    ASSERT_FALSE(list.empty());
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(to_compact_json(initialize_result()), initialize);
        EXPECT_EQ(to_compact_json(tools()), list);
    }
    // A changed tool list, for review: written as the fixture is, to be copied over it.
    if (to_compact_json(tools()) != list) {
        const auto written = std::filesystem::absolute("tools_list.json");
        std::ofstream(written) << to_compact_json(tools()) << "\n";
        ADD_FAILURE() << "the bridge's tool list is in " << written.string();
    }
}

}  // namespace
}  // namespace quorla::bridge

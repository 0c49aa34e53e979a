#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace quorla::bridge

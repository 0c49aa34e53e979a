// The process entry's choice of mode, in-process and through the real executable.
#include "app/entry.h"

#include <gtest/gtest.h>

#include "desktop_support/child_process.h"

namespace quorla::app {
namespace {

struct Routed {
    int status = -1;
    bool bridge = false;
    bool desktop = false;
    std::vector<std::string> bridge_args;
};

// Runs the entry with two fakes that note which of them was called. The bridge fake returns
// `bridge_result`, a success unless the caller passes a failure.
Routed route(const std::vector<std::string>& args, Status bridge_result = {}) {
    Routed routed;
    routed.status = main_entry(args, {.bridge =
                                          [&](const std::vector<std::string>& given) {
                                              routed.bridge = true;
                                              routed.bridge_args = given;
                                              return bridge_result;
                                          },
                                      .desktop =
                                          [&] {
                                              routed.desktop = true;
                                              // 7 differs from the 0 and 1 the bridge path gives,
                                              // so seeing it in `status` proves that the desktop's
                                              // own return value is passed through.
                                              return 7;
                                          }});
    return routed;
}

TEST(Entry, OnlyTheWholeArgumentMcpSelectsTheBridge) {
    struct Case {
        std::vector<std::string> args;
        bool bridge;
    };
    // The flag may stand anywhere in the list, but a value attached to it, one dash, capitals or a
    // trailing space send the program to the desktop.
    const Case cases[] = {
        {{"a", "b", "--mcp", "--data-dir"}, true},
        {{"--mcp"}, true},
        {{}, false},
        {{"--mcp=1"}, false},
        {{"-mcp"}, false},
        {{"--MCP"}, false},
        {{"--mcp "}, false},
        {{"--data-dir", "/x", "--verbose"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Routed routed = route(c.args);
        EXPECT_EQ(routed.bridge, c.bridge);
        // Exactly one of the two modes may run for a given argument list.
        EXPECT_EQ(routed.desktop, !c.bridge);
        EXPECT_EQ(routed.status, c.bridge ? 0 : 7);
        if (c.bridge) {
            EXPECT_EQ(routed.bridge_args, c.args);  // the whole list, --mcp included
        }
    }
}

TEST(Entry, BridgeFailurePrintsItsTextAloneAndExitsWithOne) {
    ::testing::internal::CaptureStderr();
    // The failure's text reaches standard error with a newline and no prefix, and turns into
    // status 1.
    Routed routed = route({"--mcp"}, fail("Pass --mcp --data-dir <Quorla app data folder>"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Pass --mcp --data-dir <Quorla app data folder>\n");
    EXPECT_EQ(routed.status, 1);
}

TEST(Entry, TheExecutableRoutesMcpToTheBridgeWithoutLogging) {
    // The flag sits between other arguments, and the empty `DISPLAY` leaves a desktop start no
    // display to use.
    auto child = testing::ChildProcess::start({QUORLA_BINARY, "one", "two", "--mcp", "three"}, {{"DISPLAY", ""}});
    ASSERT_TRUE(child) << child.error();
    // The wait is bounded to 20 seconds, so an executable that stays open fails the test instead
    // of stalling it.
    auto status = (*child)->wait(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    // Without --data-dir the bridge answers with its usage line.
    EXPECT_EQ((*child)->err(), "Pass --mcp --data-dir <Quorla app data folder>\n");
    EXPECT_EQ((*child)->out(), "");  // standard output belongs to the protocol in this mode
}

}  // namespace
}  // namespace quorla::app

// The real program quit while an assistant summary runs with a tool that never answers: on a
// private X display, the meeting's one-click summary started from the window with a fake `codex`
// on the program's PATH, then a quit as the system asks (SIGTERM), as the user asks (Ctrl+Q, with
// the question answered "Quit anyway"), or by closing the window where no tray host shows the
// icon. The tool's whole process group and the run's folder are gone when the program has ended,
// within the quit's time. A kill -9 during a run leaves the folder; the next start removes it.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/desktop_seeded_meeting.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "support/fake_tools.h"
#include "support/poll.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

constexpr const char* kMeetingId = "6e0d2a41-4444-4c5b-9d8e-000000000001";
// The detail's one-click summary button, where the assistant's row puts it.
constexpr Point kSummarizeWithAssistant{330, 577};

void add_transcript(data::Repository& store) {
    std::vector<data::TranscriptSegment> segments;
    segments.push_back({.id = "6e0d2a41-4444-4c5b-9d8e-000000000100",
                        .session_id = kMeetingId,
                        .start_ms = 0,
                        .end_ms = 5000,
                        .text = "We agreed to ship the launch plan at the end of the quarter.",
                        .is_final = true});
    ASSERT_TRUE(store.insert_segments(segments));
}

std::vector<std::filesystem::path> workspaces(const std::filesystem::path& tmp) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tmp, error))
        if (entry.path().filename().string().starts_with("quorla-summary-")) found.push_back(entry.path());
    return found;
}

pid_t recorded_pid(const std::filesystem::path& record) {
    std::ifstream in(record / "codex-run" / "pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// A desktop whose assistant is a signed-in fake `codex` that never answers a summary.
struct AssistantDesktop {
    SeededMeetingRun desktop;
    std::filesystem::path bin, tmp, record;

    void start() {
        ASSERT_NO_FATAL_FAILURE(
            desktop.seed({.id = kMeetingId, .title = "Quarter planning", .ago = 2h, .length = 40min}, add_transcript));
        bin = desktop.temp() / "bin";
        tmp = desktop.temp() / "tmp";
        record = desktop.temp() / "record";
        for (const auto& folder : {bin, tmp, record}) std::filesystem::create_directories(folder);
        const char* source = std::getenv("QUORLA_SOURCE_DIR");
        std::filesystem::copy_file(std::filesystem::path(source ? source : ".") / "tests/fixtures/assistant/fake_tool",
                                   bin / "codex");
        std::filesystem::permissions(bin / "codex", std::filesystem::perms(0755));
        auto& environment = desktop.environment();
        environment["PATH"] = bin.string() + ":/usr/bin:/bin";
        environment["TMPDIR"] = tmp.string();
        environment["FAKE_RECORD"] = record.string();
        environment["FAKE_RUN_BEHAVIOUR"] = "hang";
        ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    }

    // Opens the meeting, starts its summary and waits until the tool runs in its folder.
    void summarize() {
        const XDisplay& screen = desktop.screen();
        const testing::WindowInfo& window = desktop.window();
        ASSERT_TRUE(click(screen, window, kFirstMeetingRow, "the assistant's button",
                          primary_button_at(window, kSummarizeWithAssistant)))
            << desktop.run().wrapper().err();
        click(screen, window, kSummarizeWithAssistant);
        ASSERT_TRUE(quorla::testing::poll_until([&] { return recorded_pid(record) > 0 && workspaces(tmp).size() == 1; },
                                                scaled(30s), [] { return std::string("the tool never ran"); }, 20ms))
            << desktop.run().wrapper().err();
    }
};

enum class Quit { TerminationSignal, ControlQ, CloseWithoutTrayHost };

class DesktopAssistantQuit : public ::testing::TestWithParam<Quit> {};

TEST_P(DesktopAssistantQuit, QuitDuringASummaryEndsTheToolAndRemovesItsFolder) {
    AssistantDesktop assistant;
    ASSERT_NO_FATAL_FAILURE(assistant.start());
    ASSERT_NO_FATAL_FAILURE(assistant.summarize());
    const pid_t tool = recorded_pid(assistant.record);
    ASSERT_FALSE(quorla::testing::group_members(tool).empty()) << "the tool is not running";

    const XDisplay& screen = assistant.desktop.screen();
    const testing::WindowInfo& window = assistant.desktop.window();
    DesktopRun& run = assistant.desktop.run();
    const pid_t quorla = run.bus().program();
    ASSERT_GT(quorla, 0);
    const auto asked = std::chrono::steady_clock::now();
    switch (GetParam()) {
        case Quit::TerminationSignal: ::kill(quorla, SIGTERM); break;
        case Quit::ControlQ:
        case Quit::CloseWithoutTrayHost: {
            if (GetParam() == Quit::ControlQ) {
                screen.move_pointer(window.x + window.width / 2, window.y + window.height / 2);
                screen.press_key("Control_L+q");
            } else {
                screen.request_close(window.id);
            }
            // The question names the running summary; its second button quits.
            auto question = screen.wait_for_window("Quit Quorla?", scaled(20s));
            ASSERT_TRUE(question) << "no question before the quit" << run.wrapper().err();
            save_screenshot(screen, "assistant_quit_question.png", {}, {.still = false});
            screen.move_pointer(question->x + question->width / 2, question->y + question->height / 2);
            screen.press_key("Tab");
            screen.press_key("Return");
            break;
        }
    }
    auto status = run.wrapper().wait(scaled(20s));
    const auto quit_took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << run.wrapper().err();
    // Within the quit's own wait of 10 s, with a guard's time for the window and the web engine.
    EXPECT_LT(quit_took, 10s + scaled(2s));
    // Nothing of the tool lives on, not even the program its script started.
    EXPECT_TRUE(quorla::testing::group_gone(tool)) << "the tool outlived the program";
    EXPECT_TRUE(workspaces(assistant.tmp).empty()) << "the run's folder outlived the program";
    EXPECT_EQ(run.wrapper().out().find("ERROR"), std::string::npos) << run.wrapper().out();
}

INSTANTIATE_TEST_SUITE_P(Ways, DesktopAssistantQuit,
                         ::testing::Values(Quit::TerminationSignal, Quit::ControlQ, Quit::CloseWithoutTrayHost),
                         [](const ::testing::TestParamInfo<Quit>& info) {
                             switch (info.param) {
                                 case Quit::TerminationSignal: return "TerminationSignal";
                                 case Quit::ControlQ: return "ControlQ";
                                 case Quit::CloseWithoutTrayHost: return "CloseWithoutTrayHost";
                             }
                             return "Unknown";
                         });

TEST(DesktopAssistantQuit, StartAfterAKillDuringASummaryRemovesTheFolderItLeft) {
    AssistantDesktop assistant;
    ASSERT_NO_FATAL_FAILURE(assistant.start());
    ASSERT_NO_FATAL_FAILURE(assistant.summarize());
    const pid_t tool = recorded_pid(assistant.record);
    DesktopRun& run = assistant.desktop.run();
    const pid_t quorla = run.bus().program();
    ASSERT_GT(quorla, 0);
    ::kill(quorla, SIGKILL);
    ASSERT_TRUE(run.wrapper().wait(scaled(20s))) << "the program did not end";
    // Nothing ran at the kill: the folder is there, as a crash leaves it.
    ASSERT_EQ(workspaces(assistant.tmp).size(), 1u);
    ::kill(-tool, SIGKILL);

    DesktopRun again;
    ASSERT_TRUE(again.start(assistant.desktop.screen(), assistant.desktop.environment()));
    EXPECT_TRUE(quorla::testing::poll_until([&] { return workspaces(assistant.tmp).empty(); }, scaled(20s),
                                            [] { return std::string("the folder is still there"); }, 20ms));
    again.quit();
}

}  // namespace
}  // namespace quorla::app

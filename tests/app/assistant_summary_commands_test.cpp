// The assistant summary through the real dispatcher, with the fake tools and a real store.

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/diagnostics_sink.h"
#include "app/store_commands_fixture.h"
#include "assistant/runs.h"
#include "support/fake_tools.h"
#include "support/poll.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;

// Runs generate_assistant_summary with scripted command-line tools and checks the reply, the
// stored summary, the event order, the diagnostics and the leftover files. The fixture seeds
// meeting m1 with two final segments, and a test steers the tools through FAKE_ variables set
// before the call. The command blocks until its run ends, so tests that stop a run do it from a
// second thread and join that thread afterwards. Diagnostics and shell events are recorded
// separately: a refusal before the run appears in the first alone.
constexpr const char* kCanceled = "Summary canceled. Your previous summary was kept.";

class RecordedDiagnostics final : public quorla::DiagnosticsSink {
public:
    // Keeps the event name and drops the details. The lock covers a command thread recording while
    // the test reads.
    void enqueue(DiagnosticsEvent event, std::optional<NativeDetails>) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::string(event_name(event)));
    }
    // Hands out a copy made under the lock, so the caller can compare it without holding one.
    std::vector<std::string> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class AssistantSummary : public StoreCommands {
protected:
    AssistantSummary() {
        // A short poll notices a stop quickly, and the 200 ms grace bounds the wait on a tool's
        // pipes.
        auto& timing = state().assistant_timing;
        timing.poll = 5ms;
        timing.pipe_grace = 200ms;
        timing.status_limit = hang_guard(std::chrono::milliseconds(30s));  // guards against a hang only
        state().diagnostics = diagnostics;
        // The same database file the store uses, so SQL given in FAKE_STATUS_SQL or FAKE_RUN_SQL
        // edits the meeting under a running command.
        tools.set("FAKE_DB", (state().data_dir / "velmo_quint.db").string());
        raw_sql("UPDATE sessions SET status='ready', title='Recording 2026-03-02 10:00' WHERE id='m1'");
        std::vector<data::TranscriptSegment> segments;
        for (int i = 1; i <= 2; ++i) {
            data::TranscriptSegment segment;
            segment.id = "s" + std::to_string(i);
            segment.session_id = "m1";
            // s1 covers 1000 to 1900 ms and s2 covers 2000 to 2900 ms, so a citation of s1 reads
            // 0:01.
            segment.start_ms = static_cast<std::uint64_t>(i) * 1000;
            segment.end_ms = segment.start_ms + 900;
            segment.text = "Line " + std::to_string(i);
            segment.is_final = true;
            segments.push_back(segment);
        }
        // Gtest does not allow the fatal ASSERT macros in a constructor.
        EXPECT_TRUE(store().insert_segments(segments));
    }

    Json args(const std::string& client = "chatgpt") {
        Json out = Json::object();
        out["sessionId"] = "m1";
        out["client"] = client;
        return out;
    }
    // The events sent so far, as "name payload".
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& [name, payload] : harness.shell.events()) out.push_back(name + " " + payload.dump());
        return out;
    }

    FakeTools tools;
    std::shared_ptr<RecordedDiagnostics> diagnostics = std::make_shared<RecordedDiagnostics>();
};

const std::string kStarted = R"(summary-started {"sessionId":"m1","stage":"Summarizing…"})";

TEST_F(AssistantSummary, SavesTheSummaryWithItsEventsTitleAndActionItems) {
    // The unknown extra fields are ignored, and the suggested title loses its outer spaces before
    // it replaces the Recording one.
    tools.set("FAKE_ANSWER",
              R"({"content":"## Plan\nShip it [0:01](#segment-s1).","suggested_title":"  Budget review ",)"
              R"("action_items":[{"title":"Send notes","description":null,"assigned_to":"Ana",)"
              R"("suggested_due_date":"2026-03-09","priority":"high","extra":1}],"extra":true})");
    auto summary = ok("generate_assistant_summary", args());
    EXPECT_EQ(summary["model_used"], "ChatGPT account (Codex)");
    EXPECT_EQ(summary["content"], "## Plan\nShip it [0:01](#segment-s1).");
    EXPECT_EQ(events(), (std::vector<std::string>{kStarted, R"(summary-complete {"sessionId":"m1"})"}));
    EXPECT_EQ((*store().get_session("m1"))->title, "Budget review");
    auto items = store().get_action_items(std::string_view("m1"), std::nullopt);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].title, "Send notes");
    EXPECT_EQ((*items)[0].due_date, "2026-03-09");
    EXPECT_EQ(diagnostics->events(), std::vector<std::string>{"summary_saved"});
    EXPECT_TRUE(tools.tmp_entries().empty());

    // Again with claude: the meeting has action items and a real title now, so both stay.
    tools.set("FAKE_ANSWER",
              R"({"content":"Second.","suggested_title":"Other","action_items":[)"
              R"({"title":"More","description":null,"assigned_to":null,"suggested_due_date":null,"priority":"low"}]})");
    summary = ok("generate_assistant_summary", args("claude"));
    EXPECT_EQ(summary["model_used"], "Claude account (Claude Code)");
    EXPECT_EQ((*store().get_session("m1"))->title, "Budget review");
    EXPECT_EQ(store().get_action_items(std::string_view("m1"), std::nullopt)->size(), 1u);
}

TEST_F(AssistantSummary, RefusalsBeforeTheRunSendNoEvent) {
    mark_busy("m1");
    EXPECT_EQ(refused("generate_assistant_summary", args()), "Wait for this meeting to finish processing.");
    clear_busy("m1");
    {
        // The claim lasts until the closing brace, so the next case meets its own obstacle alone.
        // This refusal and the one below come from separate claims with separate texts.
        auto cloud = state().summary_runs.claim("m1");
        ASSERT_TRUE(cloud);
        EXPECT_EQ(refused("generate_assistant_summary", args()),
                  "A cloud summary is already in progress for this meeting.");
    }
    {
        auto other = assistant_runtime::ActiveRun::claim("m1");
        ASSERT_TRUE(other);
        EXPECT_EQ(refused("generate_assistant_summary", args()),
                  "This assistant is already working. Wait or cancel the current request.");
    }
    std::filesystem::remove(tools.bin() / "codex");
    EXPECT_EQ(refused("generate_assistant_summary", args()), "Connect your assistant in Connections first.");
    // The codex file is still missing here, yet the text is the one for a meeting in processing:
    // the exit flag is checked before the tool is looked up.
    state().exiting.store(true);
    EXPECT_EQ(refused("generate_assistant_summary", args()), "Wait for this meeting to finish processing.");
    EXPECT_TRUE(events().empty());
    // One entry for each refusal above: busy meeting, cloud run, assistant run, missing tool,
    // exit.
    EXPECT_EQ(diagnostics->events(), std::vector<std::string>(5, "summary_failed"));
    EXPECT_FALSE(state().summary_runs.contains("m1"));
}

TEST_F(AssistantSummary, SignedOutStartsThenFailsWithoutAWorkspace) {
    tools.set("FAKE_SIGNED_OUT", "1");
    const std::string error = "Sign in to your assistant in Connections, then summarize again.";
    EXPECT_EQ(refused("generate_assistant_summary", args()), error);
    EXPECT_EQ(events(),
              (std::vector<std::string>{kStarted, R"(summary-error {"sessionId":"m1","error":")" + error + "\"}"}));
    // Sign-in is checked after the started event but before the tool's run, so no run was
    // recorded.
    EXPECT_FALSE(tools.call("codex", "run"));
    EXPECT_TRUE(tools.tmp_entries().empty());
}

TEST_F(AssistantSummary, NotesEditedBeforeTheToolStartsSendNothing) {
    tools.set("FAKE_STATUS_SQL", "UPDATE sessions SET notes='edited', notes_revision=notes_revision+1 WHERE id='m1'");
    EXPECT_EQ(refused("generate_assistant_summary", args()),
              "The meeting or privacy settings changed. Review them before summarizing again.");
    // The edit lands during the status check. The tool may or may not have been started after it;
    // if it was, it must have received no input.
    if (auto call = tools.call("codex", "run")) {
        EXPECT_EQ(call->stdin_bytes, "");
    }
    EXPECT_EQ((*store().get_session("m1"))->notes, "edited");
}

TEST_F(AssistantSummary, AnEditWhileTheToolWorksRefusesTheCommit) {
    // The text of s2 changes during the run, so the transcript no longer matches what was
    // summarized and nothing is saved.
    tools.set("FAKE_RUN_SQL", "UPDATE transcript_segments SET text='Edited' WHERE id='s2'");
    const std::string error =
        "The meeting or summary changed while the assistant was working. Your edits were kept; summarize again when "
        "ready.";
    EXPECT_EQ(refused("generate_assistant_summary", args()), error);
    EXPECT_FALSE(*store().get_summary("m1"));
    EXPECT_EQ(events().back(), R"(summary-error {"sessionId":"m1","error":")" + error + "\"}");
}

TEST_F(AssistantSummary, AnAnswerThatIsNotASummary) {
    // A single item without a priority makes the whole answer unusable, its content included.
    tools.set("FAKE_ANSWER", R"({"content":"x","action_items":[{"title":"No priority"}]})");
    EXPECT_EQ(refused("generate_assistant_summary", args()),
              "The assistant returned an incomplete summary; your saved work was kept");
    EXPECT_EQ(diagnostics->events(), std::vector<std::string>{"summary_failed"});
}

// Cancel, then quit, while a wrapper and its child run: the whole group ends and nothing stays.
TEST_F(AssistantSummary, CancelAndQuitStopTheTool) {
    tools.set("FAKE_RUN_BEHAVIOUR", "wrapper");
    // Cancel goes first because nothing resets the exit flag: once it is set, later runs would be
    // refused before they start.
    for (bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "cancel");
        // Without this, wait_started would find the first pass's record and the second stop could
        // come before its tool runs.
        std::filesystem::remove_all(tools.record_dir() / "codex-run");
        std::thread stopper([&] {
            tools.wait_started("codex", "run");
            if (quit) {
                state().exiting.store(true);
            } else {
                Json cancel = Json::object();
                cancel["sessionId"] = "m1";
                EXPECT_EQ(ok("cancel_assistant_summary", cancel), Json(nullptr));
            }
        });
        EXPECT_EQ(refused("generate_assistant_summary", args()), kCanceled);
        stopper.join();
        EXPECT_EQ(events().back(), R"(assistant-summary-canceled {"sessionId":"m1"})");
        EXPECT_TRUE(group_gone(tools.call("codex", "run")->pid));
        EXPECT_TRUE(tools.tmp_entries().empty());
    }
    // A cancel counts as neither saved nor failed in the diagnostics.
    EXPECT_TRUE(diagnostics->events().empty());
    EXPECT_FALSE(*store().get_summary("m1"));
}

TEST_F(AssistantSummary, AnEscapedDescendantDelaysACancelByTheGraceOnly) {
    tools.set("FAKE_RUN_BEHAVIOUR", "escape");
    std::thread stopper([&] {
        // Waits for the descendant's pid file, so the cancel comes when the escaped process
        // already exists.
        EXPECT_TRUE(poll_until([&] { return read_file(tools.record_dir() / "escaped.pid").has_value(); }, 30s,
                               [] { return "the tool's descendant wrote no escaped.pid"; }));
        assistant_runtime::cancel("m1");
    });
    EXPECT_EQ(refused("generate_assistant_summary", args()), kCanceled);
    stopper.join();
    pid_t escaped = std::atoi(read_file(tools.record_dir() / "escaped.pid")->c_str());
    // atoi gives 0 for text that is no number, and kill with 0 would signal the test's own process
    // group.
    ASSERT_GT(escaped, 0);
    ::kill(escaped, SIGKILL);
}

}  // namespace
}  // namespace quorla::testing

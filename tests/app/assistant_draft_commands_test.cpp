// The assistant sign-in and e-mail draft commands through the real dispatcher, with the fake
// tools and a real store.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/store_commands_fixture.h"
#include "assistant/runs.h"
#include "support/fake_tools.h"
#include "support/sanitizer.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;

// One message for several causes: another client than the saved one, an action edited during the
// run, and a setting changed during the status check.
constexpr const char* kChanged = "The action, draft, or assistant changed. Review it and try again.";
// Compared with the dumped reply byte for byte, so key order and spacing matter. In the raw
// string, \n is a JSON escape and not a line break.
constexpr const char* kAnswer = R"({"subject":"Deck for Friday","body":"Hi Ana,\ncould you share the deck?"})";

// Prepares a ready meeting with one action item and a saved email draft linked to it, using fake
// tools in place of the real clients. Tests steer those tools through FAKE_ variables and then
// read back which calls were recorded.
class AssistantCommands : public StoreCommands {
protected:
    AssistantCommands() {
        auto& timing = state().assistant_timing;
        timing.poll = 5ms;
        timing.pipe_grace = 200ms;
        timing.status_limit = hang_guard(std::chrono::milliseconds(30s));  // guards against a hang only
        // The tools get the store's own database file, which is how the SQL given to them in a
        // test can change data in the middle of a request.
        tools.set("FAKE_DB", (state().data_dir / "velmo_quint.db").string());
        tools.set("FAKE_ANSWER", kAnswer);
        raw_sql("UPDATE sessions SET status='ready' WHERE id='m1'");
        raw_sql(
            "INSERT INTO action_items (id, session_id, title, priority, status, created_at) VALUES "
            "('a1', 'm1', 'Share the deck', 'high', 'pending', '2026-03-02T10:00:00+00:00')");
        data::NewOutcome request{"m1", "a1", "email", "", "Deck", "Hi", std::nullopt, std::nullopt};
        auto created = store().create_outcome(request);
        // Fatal assertions cannot be used in a constructor, so a failed creation is recorded here
        // and the id is left empty.
        EXPECT_TRUE(created) << created.error();
        draft_id = created ? created->id : "";
    }

    // The default client matches the saved assistant; passing another one provokes the refusal for
    // a changed assistant.
    Json draft_args(const std::string& client = "chatgpt") {
        Json args = Json::object();
        args["draftId"] = draft_id;
        args["client"] = client;
        return args;
    }

    FakeTools tools;
    std::string draft_id;
};

TEST_F(AssistantCommands, RuntimesListBothClients) {
    tools.set("FAKE_SIGNED_OUT", "1");
    // chatgpt stays installed but signed out while claude loses its program, so the two entries
    // show different reasons for not being ready.
    std::filesystem::remove(tools.bin() / "claude");
    EXPECT_EQ(
        ok("get_assistant_runtimes").dump(),
        R"([{"client":"chatgpt","installed":true,"ready":false,"message":"Sign in once to start summarizing."},)"
        R"({"client":"claude","installed":false,"ready":false,"message":"Install Claude Code once to connect your Claude account."}])");
}

TEST_F(AssistantCommands, ConnectAndCancelASignIn) {
    std::ofstream(tools.record_dir() / "signed-out").close();
    Json args = Json::object();
    args["client"] = "claude";
    EXPECT_EQ(ok("connect_assistant_account", args), Json(nullptr));

    tools.set("FAKE_LOGIN_BEHAVIOUR", "hang");
    // connect_assistant_account blocks this thread until the sign-in ends, so the cancel has to
    // come from another one. It waits for the login to start, since there would be nothing to
    // cancel earlier.
    std::thread canceler([&] {
        tools.wait_started("codex", "login");
        Json cancel = Json::object();
        cancel["client"] = "chatgpt";
        EXPECT_EQ(ok("cancel_assistant_connection", cancel), Json(nullptr));
    });
    args["client"] = "chatgpt";
    EXPECT_EQ(refused("connect_assistant_account", args), "Sign-in was not completed. Try Connect again when ready.");
    canceler.join();
    // The tool's whole process group must be gone, not only the process that was started.
    EXPECT_TRUE(group_gone(tools.call("codex", "login")->pid));
}

TEST_F(AssistantCommands, DraftWritesSubjectAndBodyAndStoresNothing) {
    auto before = store().outcomes();
    ASSERT_TRUE(before);
    EXPECT_EQ(ok("generate_assistant_draft", draft_args()).dump(), kAnswer);
    auto call = tools.call("codex", "run");
    ASSERT_TRUE(call);
    // The source is the last part of the prompt. A missing description is sent as an empty string,
    // whereas a missing owner or due date is sent as null.
    EXPECT_TRUE(call->stdin_bytes.ends_with(
        "\nSOURCE:\n"
        R"({"meeting_title":"Meeting m1","action_title":"Share the deck","action_details":"",)"
        R"("action_owner":null,"due_date":null,"cited_excerpts":[]})"));
    auto after = store().outcomes();
    ASSERT_TRUE(after);
    EXPECT_EQ(to_compact_json(Json(*after)), to_compact_json(Json(*before)));
    EXPECT_TRUE(tools.tmp_entries().empty());
}

TEST_F(AssistantCommands, DraftRefusalsBeforeTheTool) {
    // The saved assistant is chatgpt: asking claude is a change.
    EXPECT_EQ(refused("generate_assistant_draft", draft_args("claude")), kChanged);
    // The mismatch is found before even the status check is started.
    EXPECT_FALSE(tools.call("claude", "status"));

    tools.set("FAKE_SIGNED_OUT", "1");
    EXPECT_EQ(refused("generate_assistant_draft", draft_args()),
              "Sign in to your assistant in Connections, then try again.");
    // Being signed out is learned from the status check, so the run itself must not have started.
    EXPECT_FALSE(tools.call("codex", "run"));
    EXPECT_TRUE(tools.tmp_entries().empty());
    tools.unset("FAKE_SIGNED_OUT");

    std::filesystem::remove(tools.bin() / "codex");
    EXPECT_EQ(refused("generate_assistant_draft", draft_args()), "Connect ChatGPT or Claude in Connections first.");

    // codex is still removed at this point, yet the refusal is about the draft: the draft is
    // looked up before the tool.
    Json other = draft_args();
    other["draftId"] = "nope";
    EXPECT_EQ(refused("generate_assistant_draft", other), "Open a saved email draft linked to an action item.");
}

TEST_F(AssistantCommands, DraftOfAnActionWithTooMuchText) {
    // The prompt is the 856-byte instructions, "\nSOURCE:\n" and the source object.
    auto source = store().follow_up_source(draft_id);
    ASSERT_TRUE(source);
    // Measured while the description is still empty; 9 is the length of "\nSOURCE:\n". Each 'd'
    // needs no escaping and adds exactly one byte. With a source of 135 bytes, for example, base
    // would be 1,000 and the descriptions 47,000 and 47,001 bytes long.
    const std::size_t base = 856 + 9 + to_compact_json(source->source).size();
    for (std::size_t total : {48000u, 48001u}) {
        SCOPED_TRACE(total);
        raw_sql("UPDATE action_items SET description='" + std::string(total - base, 'd') + "' WHERE id='a1'");
        if (total == 48000u) {
            EXPECT_EQ(ok("generate_assistant_draft", draft_args()).dump(), kAnswer);
            EXPECT_EQ(tools.call("codex", "run")->stdin_bytes.size(), 48000u);
        } else {
            EXPECT_EQ(refused("generate_assistant_draft", draft_args()),
                      "This action has too much text for an email draft.");
        }
    }
}

TEST_F(AssistantCommands, DraftChangedWhileTheToolWorks) {
    // The title changes while the tool is running, so its answer belongs to an outdated action and
    // must be refused although the run succeeded.
    tools.set("FAKE_RUN_SQL", "UPDATE action_items SET title='Share the slides' WHERE id='a1'");
    EXPECT_EQ(refused("generate_assistant_draft", draft_args()), kChanged);
    tools.unset("FAKE_RUN_SQL");
    // Removes the first request's record; otherwise the last check would find that run instead of
    // showing that the second request started none.
    std::filesystem::remove_all(tools.record_dir() / "codex-run");
    tools.set("FAKE_STATUS_SQL",
              "UPDATE user_settings SET ai_settings=json_set(ai_settings, '$.assistant_client', 'claude')");
    EXPECT_EQ(refused("generate_assistant_draft", draft_args()), kChanged);
    EXPECT_FALSE(tools.call("codex", "run"));
}

TEST_F(AssistantCommands, OneDraftAtATimeAndCancelAtEveryStage) {
    // Canceled while the tool works.
    tools.set("FAKE_RUN_BEHAVIOUR", "wrapper");
    // Runs beside the first request, which blocks the main thread. The second request must be
    // refused and leave the first one working, so that the cancel still has something to end.
    std::thread second([&] {
        tools.wait_started("codex", "run");
        EXPECT_EQ(refused("generate_assistant_draft", draft_args()),
                  "This assistant is already working. Wait or cancel the current request.");
        Json cancel = Json::object();
        cancel["draftId"] = draft_id;
        EXPECT_EQ(ok("cancel_assistant_draft", cancel), Json(nullptr));
    });
    EXPECT_EQ(refused("generate_assistant_draft", draft_args()), "Draft canceled.");
    second.join();
    EXPECT_TRUE(group_gone(tools.call("codex", "run")->pid));
    EXPECT_TRUE(tools.tmp_entries().empty());

    // Canceled during the status check, and during the run's last moments: never the summary text.
    tools.unset("FAKE_RUN_BEHAVIOUR");
    for (const char* stage : {"STATUS", "RUN"}) {
        SCOPED_TRACE(stage);
        // A status check is not interrupted: it ends by itself and the next check sees the cancel.
        tools.set(std::string("FAKE_") + stage + "_BEHAVIOUR", std::string(stage) == "RUN" ? "hang" : "slow");
        std::thread canceler([&] {
            tools.wait_started("codex", std::string(stage) == "RUN" ? "run" : "status");
            std::this_thread::sleep_for(20ms);
            // Cancels by the run's key directly instead of through the command, which shows how
            // the key is formed from the draft's id.
            assistant_runtime::cancel("draft:" + draft_id);
        });
        EXPECT_EQ(refused("generate_assistant_draft", draft_args()), "Draft canceled.");
        canceler.join();
        tools.unset(std::string("FAKE_") + stage + "_BEHAVIOUR");
        // Clears the recorded calls so that the next wait for a tool to start cannot be met by an
        // earlier stage's call.
        std::filesystem::remove_all(tools.record_dir() / "codex-run");
        std::filesystem::remove_all(tools.record_dir() / "codex-status");
    }

    // The application quitting reads the same.
    tools.set("FAKE_RUN_BEHAVIOUR", "hang");
    std::thread quitter([&] {
        tools.wait_started("codex", "run");
        // Stays the last stage of this test, because the flag is not lowered again.
        state().exiting.store(true);
    });
    const Error quit = refused("generate_assistant_draft", draft_args());
    EXPECT_EQ(quit, "Draft canceled.");
    // The kind lets a caller recognize a cancellation without comparing the text.
    EXPECT_EQ(quit.kind(), ErrorKind::Canceled);
    quitter.join();
}

}  // namespace
}  // namespace quorla::testing

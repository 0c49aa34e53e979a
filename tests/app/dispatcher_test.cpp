// Argument decoding, routing and the recording-state commands, through the
// real dispatcher.
#include "app/dispatcher.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "support/app_harness.h"

namespace quorla::app {
namespace {

using testing::AppHarness;

// The harness is declared before the state because the state's initializer calls `manage_state()`
// on it, so swapping the two would use a harness that is not yet built. Tests of a program whose
// state is not managed yet can't use this fixture, which is why `DispatchBeforeSetup` and
// `DispatchRouting` build their own harness.
class Dispatch : public ::testing::Test {
protected:
    AppHarness harness;
    AppState& state = harness.manage_state();
};

// The whole text is compared, so a change of wording, quoting or backticks in a decoding error
// fails here. In these rows the argument key is named as the caller writes it, in camel case such
// as `sessionId`, and the command in snake case.
TEST_F(Dispatch, ArgumentErrorsCarryTheKeyTheCommandAndTheReason) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // The numeric rows sit at the edges of their types: 18446744073709551615 is 2^64 - 1, above
    // the i64 maximum, and 4294967296 is 2^32, one more than a u32 holds. An array given as the
    // arguments counts as an object without the key. The nested braces of `before` make an array
    // of one element, hence the length 1 in its error, while those of `query` make a map.
    const Case cases[] = {
        {"get_session", Json::object(),
         "invalid args `sessionId` for command `get_session`: command get_session missing required key sessionId"},
        {"get_session", Json::array(),
         "invalid args `sessionId` for command `get_session`: command get_session missing required key sessionId"},
        // Declaration order: the first missing key answers.
        {"rename_session",
         {{"newTitle", "x"}},
         "invalid args `sessionId` for command `rename_session`: command rename_session missing required key "
         "sessionId"},
        {"set_action_item_archived",
         {{"id", "a"}, {"archived", "true"}},
         "invalid args `archived` for command `set_action_item_archived`: invalid type: string \"true\", expected a "
         "boolean"},
        {"update_tray_recording_state",
         {{"isRecording", nullptr}},
         "invalid args `isRecording` for command `update_tray_recording_state`: invalid type: null, expected a "
         "boolean"},
        {"get_live_captions",
         {{"sessionId", "s"}, {"after", 1.5}},
         "invalid args `after` for command `get_live_captions`: invalid type: floating point `1.5`, expected i64"},
        {"get_live_captions",
         {{"sessionId", "s"}, {"after", 18446744073709551615ull}},
         "invalid args `after` for command `get_live_captions`: invalid value: integer `18446744073709551615`, "
         "expected i64"},
        {"get_sessions",
         {{"limit", -1}},
         "invalid args `limit` for command `get_sessions`: invalid value: integer `-1`, expected u32"},
        {"get_sessions",
         {{"limit", 4294967296ll}},
         "invalid args `limit` for command `get_sessions`: invalid value: integer `4294967296`, expected u32"},
        {"get_sessions",
         {{"before", {"2026-01-01T00:00:00+00:00"}}},
         "invalid args `before` for command `get_sessions`: invalid length 1, expected a tuple of size 2"},
        {"bulk_update_action_item_status",
         {{"ids", {"a", 1}}, {"status", "done"}},
         "invalid args `ids` for command `bulk_update_action_item_status`: invalid type: integer `1`, expected a "
         "string"},
        {"update_action_item",
         {{"item", "x\n"}},
         "invalid args `item` for command `update_action_item`: invalid type: string \"x\\n\", expected struct "
         "ActionItem"},
        {"get_assistant_setup",
         {{"client", "gemini"}},
         "invalid args `client` for command `get_assistant_setup`: unknown variant `gemini`, expected `chatgpt` or "
         "`claude`"},
        {"search_sessions",
         {{"query", {{"text", "x"}}}},
         "invalid args `query` for command `search_sessions`: invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        // A failure names its row by command and arguments, because the rows share one pair of
        // checks.
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        auto answer = harness.call(c.command, c.args);
        // An unexpected success has no error to read, so the test ends here instead of calling
        // `error()` on it.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
}

// The arguments are an empty object as well, yet the answer speaks of the payload and not of a
// missing key: the kind of payload is looked at first.
TEST_F(Dispatch, BytesPayloadIsRefusedForTheFirstDeclaredKey) {
    auto answer = harness.call("get_session", Json::object(), /*bytes_payload=*/true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "invalid args `sessionId` for command `get_session`: command get_session expected a value for key "
              "sessionId but the IPC call used a bytes payload");
    // A command without arguments does not mind.
    EXPECT_TRUE(harness.call("get_recording_state", Json::object(), true));
}

TEST_F(Dispatch, OptionalKeyMissingOrNullReadsAsAbsent) {
    // The arguments decode; with nothing recording, the body itself answers.
    for (Json args : {Json::object(), Json{{"expectedSessionId", nullptr}}}) {
        // "Not recording" comes from the command's body. A decoding failure would begin with
        // "invalid args", so this text shows that both the empty object and the explicit null got
        // past decoding.
        auto answer = harness.call("stop_recording", args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Not recording");
    }
}

// The near misses differ from the real name by case, a trailing space, one letter less, one letter
// more, or are empty. The error repeats the name untrimmed, so the row with the trailing space
// expects two spaces before "not found".
TEST_F(Dispatch, NamesMatchExactlyAndCaseSensitively) {
    for (const char* name : {"Get_Recording_State", "GET_RECORDING_STATE", "get_recording_state ", "get_recording_stat",
                             "get_recording_statex", ""}) {
        auto answer = harness.call(name);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), "command " + std::string(name) + " not found");
    }
    // The exact name still answers, so the refusals above come from the spelling and not from a
    // command that is absent.
    EXPECT_TRUE(harness.call("get_recording_state"));
}

// Comparing the compact text rather than parsed values makes the order of the keys part of the
// check, along with the nulls and empty lists of an idle program.
TEST_F(Dispatch, RecordingStateAnswersInItsKeyOrder) {
    EXPECT_EQ(to_compact_json(harness.call("get_recording_state").value()),
              R"({"isRecording":false,"sessionId":null,"maxRecordingSeconds":14400,"lowDiskWarning":false,)"
              R"("busySessionIds":[],"summarySessionIds":[],"pendingEnds":[],"sleepWatched":false})");

    {
        // The lock is held just for this block and let go at its closing brace, before the command
        // below reports the same recording state.
        auto recording = state.recording->lock();
        ASSERT_TRUE(recording->begin_session("m1"));
        recording->low_disk_warning = true;
    }
    // The claim stays in a local through the next call, which lists m0 under `summarySessionIds`.
    // Claiming a summary does not make its session busy: `busySessionIds` holds m1 alone.
    auto claim = state.summary_runs.claim("m0");
    ASSERT_TRUE(claim);
    state.pending_ends.refused("m2", "Not saved yet.");
    // Three separate parts of the state meet in one answer: the recording gives the flag, m1 and
    // the disk warning, the summary runs give m0, and the pending ends give m2 with its message.
    EXPECT_EQ(to_compact_json(harness.call("get_recording_state").value()),
              R"({"isRecording":true,"sessionId":"m1","maxRecordingSeconds":14400,"lowDiskWarning":true,)"
              R"("busySessionIds":["m1"],"summarySessionIds":["m0"],)"
              R"("pendingEnds":[{"sessionId":"m2","message":"Not saved yet."}],"sleepWatched":false})");
}

TEST_F(Dispatch, ConcurrentRecordingStateRequestsBothAnswer) {
    // Two requests in flight at once, each answered.
    std::vector<std::shared_ptr<std::promise<Result<Json>>>> answers;
    for (int i = 0; i < 2; ++i) {
        // The promise is shared between the list and the reply, so an answer that arrives after a
        // failed assertion has ended the test still writes to a living object.
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        answers.push_back(promise);
        platform::CommandRequest request{.name = "get_recording_state",
                                         .window = "main",
                                         .reply = std::make_shared<platform::Reply>([promise](Result<Json> answer) {
                                             promise->set_value(std::move(answer));
                                         })};
        // Both requests are handed over before either answer is awaited; waiting inside this loop
        // would run them one after the other and test nothing about overlap.
        ASSERT_TRUE(harness.dispatcher.dispatch(std::move(request)));
    }
    // `get()` blocks until the reply has set the value, so no sleep or polling is needed, and the
    // result it yields must itself be a success.
    for (auto& answer : answers) EXPECT_TRUE(answer->get_future().get());
}

// Stands in for the real tray menu: it keeps the labels it was asked to show and can be told to
// fail with a given text.
class RecordingTray final : public TrayMenu {
public:
    Status set_recording_label(bool is_recording) override {
        // The label is noted before the failure is considered, so a refused change is recorded
        // too.
        labels.push_back(is_recording ? "Stop Recording" : "Start Recording");
        if (failure) return fail(*failure);
        return {};
    }
    bool is_shown() const override { return true; }
    std::vector<std::string> labels;
    std::optional<std::string> failure;
};

TEST_F(Dispatch, TrayLabelChangesOnlyTheLabelAndAnswersNull) {
    auto tray = std::make_shared<RecordingTray>();
    // The test keeps its own pointer to the tray it hands over, to read the labels and to switch
    // on the failure later.
    harness.app.set_tray(tray);
    auto answer = harness.call("update_tray_recording_state", {{"isRecording", true}});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_THAT(tray->labels, ::testing::ElementsAre("Stop Recording"));
    // Telling the tray that recording is on starts no session: the recording state still answers
    // false.
    EXPECT_FALSE(harness.call("get_recording_state").value()["isRecording"].get<bool>());

    // The tray's own text becomes the end of the command's error, after "Failed to update tray
    // menu: ".
    tray->failure = "menu item is gone";
    answer = harness.call("update_tray_recording_state", {{"isRecording", false}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to update tray menu: menu item is gone");
}

// `manage_state()` is deliberately not called here. The command that answers in the fixture's
// tests is now refused with the text for unmanaged state.
TEST(DispatchBeforeSetup, CommandsNeedingStateGetTheShellsText) {
    AppHarness harness;
    auto answer = harness.call("get_recording_state");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "state not managed for field `state` on command `get_recording_state`. You must call `.manage()` "
              "before using this command");
}

// Routing and the task boundary, with bodies of the test's own.
TEST(DispatchRouting, MainThreadBodiesRunAtOnceOthersOnTheRuntime) {
    // Commands are added before the registry is moved into the harness. They are declared with
    // `Needs::Nothing`, so they run although this test manages no state.
    CommandRegistry registry;
    auto this_thread = std::this_thread::get_id();
    // The first three bodies answer whether they ran where their `RunOn` value promises, compared
    // with the test's own thread: "here" must match it, "there" and "blocking" must differ. True
    // is therefore the right answer from all three.
    registry.add({"here", RunOn::MainThread, Needs::Nothing, {}},
                 [&](CommandContext&) -> Result<Json> { return std::this_thread::get_id() == this_thread; });
    registry.add({"there", RunOn::Runtime, Needs::Nothing, {}},
                 [&](CommandContext&) -> Result<Json> { return std::this_thread::get_id() != this_thread; });
    registry.add({"blocking", RunOn::Blocking, Needs::Nothing, {}},
                 [&](CommandContext&) -> Result<Json> { return std::this_thread::get_id() != this_thread; });
    registry.add({"throws", RunOn::Runtime, Needs::Nothing, {}},
                 [](CommandContext&) -> Result<Json> { throw std::runtime_error("boom"); });
    // A null returned by a body is a successful answer holding JSON null, not an error.
    registry.add({"silent", RunOn::MainThread, Needs::Nothing, {}},
                 [](CommandContext&) -> Result<Json> { return nullptr; });
    AppHarness harness(std::move(registry));

    // The main-thread body has answered before dispatch returns.
    std::optional<Result<Json>> answered;
    // This request goes straight to the dispatcher, since a helper that waits for its answer could
    // hide a late one. The reply writes to a local by reference, which works because the body runs
    // inside `dispatch`.
    platform::CommandRequest request{
        .name = "here", .window = "main", .reply = std::make_shared<platform::Reply>([&](Result<Json> answer) {
                                              answered = std::move(answer);
                                          })};
    ASSERT_TRUE(harness.dispatcher.dispatch(std::move(request)));
    // Nothing waits between the dispatch and this line, so a body that had been queued for later
    // would leave `answered` empty and fail here.
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, Json(true));
    EXPECT_EQ(harness.call("there").value(), Json(true));
    EXPECT_EQ(harness.call("blocking").value(), Json(true));
    // A body that throws answers with its reason; the process lives on.
    EXPECT_EQ(harness.call("throws").error(), "Internal error: boom");
    EXPECT_EQ(harness.call("silent").value(), Json(nullptr));
}

}  // namespace
}  // namespace quorla::app

// Cloud summaries end to end through the real dispatcher: a custom Chat Completions endpoint
// (the mock provider on 127.0.0.1), the key in the in-memory keyring, a real meeting store.
// Covers the preview and its review token, the run's parts, events and saved items, the
// checks that stop a run before its next request, and the automatic title.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/credential_stores.h"
#include "app/store_commands_fixture.h"
#include "credentials/provider_credentials.h"
#include "platform/fakes/memory_secret_store.h"
#include "support/mock_provider.h"
#include "support/oracle.h"
#include "support/poll.h"
#include "support/scoped_time_zone.h"
#include "support/sanitizer.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;

// Sends cloud summaries to a mock provider and checks what was uploaded, what was stored and which
// events came out. The path is preview, review token, regenerate_summary with that token, one
// provider request per part, then the save. The token is a hash over the meeting, plan, route,
// controls and stored summary, so tests take a fresh one after a change and use an old one to
// provoke a refusal. Changes during a run are made from a second thread while the mock holds an
// answer.
constexpr const char* kStarted = "2026-03-02T10:00:00+00:00";

class CloudSummaryCommands : public StoreCommands {
protected:
    // The stores come first, then the settings, then the key: the scope read from the status
    // belongs to the endpoint just configured, and the key is saved against that scope. This is
    // SetUp and not a constructor because the fatal ASSERT macros need a function that returns
    // void.
    void SetUp() override {
        app::build_credential_stores(state(), secrets);
        Json settings = ok("get_settings");
        settings["ai"]["summary_method"] = "api_key";
        settings["ai"]["provider"] = "custom";
        settings["ai"]["custom_base_url"] = mock.base_url();
        settings["ai"]["custom_model"] = "mock-model";
        settings["ai"]["custom_protocol"] = "chat_completions";
        ASSERT_TRUE(ok("update_settings", {{"settings", settings}}).is_null());
        const Json status = ok("get_ai_credential_status");
        scope = status["scope"];
        ASSERT_TRUE(ok("save_ai_api_key", {{"apiKey", "sk-custom-1"}, {"expectedScope", scope}}).is_null());
    }

    // Final segments "s1".."sN" of `bytes` characters each, one every minute.
    void transcript(int count, std::size_t bytes = 20) {
        std::vector<data::TranscriptSegment> segments;
        for (int i = 1; i <= count; ++i) {
            data::TranscriptSegment segment;
            segment.id = "s" + std::to_string(i);
            segment.session_id = "m1";
            // Segment 1 covers 0 to 30,000 ms, segment 2 covers 60,000 to 90,000 ms, and so on,
            // with a gap of half a minute after each.
            segment.start_ms = static_cast<std::uint64_t>(i - 1) * 60'000;
            segment.end_ms = segment.start_ms + 30'000;
            segment.text = std::string(bytes, static_cast<char>('a' + i % 26));
            // The default size doubles as a switch: 20 bytes gives a readable sentence (the one
            // for item 1 is exactly 20 characters), any other size gives one repeated letter.
            if (bytes == 20) segment.text = "We agreed on item " + std::to_string(i) + ".";
            segment.is_final = true;
            segments.push_back(std::move(segment));
        }
        ASSERT_TRUE(store().replace_transcript("m1", segments));
    }
    void set_controls(std::uint32_t max_requests, data::CloudMode mode = data::CloudMode::Manual) {
        // Edits the stored controls and sends them back, which keeps their other fields and the
        // revision that was read.
        auto controls = store().meeting_cloud_controls("m1");
        ASSERT_TRUE(controls);
        controls->max_requests = max_requests;
        controls->mode = mode;
        ASSERT_TRUE(store().save_meeting_cloud_controls("m1", *controls));
    }
    // Each call runs a new preview, so the token fits the meeting as it is at that moment, even
    // when the request limit is exceeded.
    std::string token() { return ok("preview_cloud_summary", {{"sessionId", "m1"}})["review_token"]; }
    // The summary-* events so far, in order.
    std::vector<std::pair<std::string, Json>> summary_events() {
        harness.shell.pump();
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& [name, payload] : harness.shell.events())
            if (name.starts_with("summary-")) out.emplace_back(name, payload);
        return out;
    }
    std::size_t count_events(const std::string& name) {
        std::size_t n = 0;
        for (const auto& [event, payload] : summary_events()) n += event == name;
        return n;
    }
    // Waits until the mock holds an answer.
    void wait_held() {
        // A failed ASSERT leaves this helper alone, so send_while_held still goes on to release
        // the answer and the run does not hang on it.
        ASSERT_TRUE(quorla::testing::poll_until([&] { return mock.held() != 0; }, 20s));
        ASSERT_EQ(mock.held(), 1u);
    }
    // Sends the reviewed run while `during` runs on another thread as soon as the mock holds
    // the answer of part 2; the answer is let go afterwards.
    Result<Json> send_while_held(const std::string& review_token, const std::function<void()>& during) {
        // The call below blocks, so the change needs its own thread. What is held is the script
        // marked with hold: the second part in the three-part test, the first in the one-part
        // tests.
        std::thread other([&] {
            wait_held();
            during();
            // Released after the change is finished, so the run sees it when the answer arrives.
            mock.release();
        });
        auto answer =
            harness.shell.call("regenerate_summary", {{"sessionId", "m1"}, {"reviewToken", review_token}}, false, 60s);
        // Joined before returning, because the thread uses the callback by reference and the tests
        // read what it wrote.
        other.join();
        return answer;
    }

    MockProvider mock;
    std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
    std::string scope;
};

TEST_F(CloudSummaryCommands, OnePartRunSavesTheSummaryItemsAndEvents) {
    transcript(1);
    const Json preview = ok("preview_cloud_summary", {{"sessionId", "m1"}});
    std::vector<std::string> keys;
    for (const auto& [key, value] : preview.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"review_token", "model", "provider", "destination", "input_bytes",
                                              "notes_characters", "max_completion_tokens", "request_count",
                                              "max_requests", "total_max_completion_tokens", "within_request_limit",
                                              "passage_count", "notes_limited"}));
    EXPECT_EQ(preview["provider"], "Custom endpoint");
    EXPECT_EQ(preview["destination"], mock.base_url());
    EXPECT_EQ(preview["request_count"], 1);
    EXPECT_EQ(preview["total_max_completion_tokens"], 6000);

    // The token is the SHA-256 of the ten-key object, written here by hand.
    auto controls = store().meeting_cloud_controls("m1").value();
    const std::string input =
        R"({"meeting_notes":"","transcript_sources":[{"id":"s1","time":"00:00","speaker":null,"fragment":1,"text":"We agreed on item 1."}]})";
    const Json route = {{"provider", "custom"},  {"protocol", "chat_completions"},
                        {"model", "mock-model"}, {"base_url", mock.base_url()},
                        {"json_mode", false},    {"token_field", "max_tokens"}};
    // The hash covers bytes, so the field order and the missing spaces must match exactly. The
    // plan's input is itself JSON text held as a string, which is why it is dumped once more to
    // escape its quotes.
    const std::string object =
        R"({"session_id":"m1","recorded_at":")" + std::string(kStarted) +
        R"(","notes_revision":0,"plan":{"chunks":[{"input":)" + Json(input).dump() +
        R"(,"source_ids":["s1"],"start_ms":0,"end_ms":30000}],"passage_count":1,"notes_characters":0,"notes_limited":false},)"
        R"("plan_version":1,"route":)" +
        route.dump() +
        R"(,"model":"mock-model","controls":{"mode":"manual","include_notes":true,)"
        R"("max_completion_tokens":6000,"max_requests":1,"revision":)" +
        std::to_string(controls.revision) + R"(},"automatic_enabled":false,"previous_summary":null})";
    // Python computes the digest independently of the application. The file is read in binary
    // mode, and the empty end keeps a newline out of the result.
    write_file(m_dir / "review.json", object);
    auto digest =
        run_oracle(kSystemPython, m_dir.path(), "digest.py",
                   "import hashlib, sys\n"
                   "print(hashlib.sha256(open(sys.argv[1] + '/review.json', 'rb').read()).hexdigest(), end='')\n");
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(preview["review_token"], *digest) << object;

    MockScript items;
    items.model_text =
        R"j({"summary_markdown":"### Overview\nAgreed [00:00](#segment-s1).","session_title":"Plan",)j"
        R"("action_items":[{"title":"  Ship  ","description":null,"assigned_to":"Ana","suggested_due_date":"2026-13-01","priority":"High"},)"
        R"j({"title":"Draft","description":"see [00:00](#segment-s1)","assigned_to":null,"suggested_due_date":"next Friday","priority":"high"},)j"
        R"({"title":"Book","description":null,"assigned_to":null,"suggested_due_date":"2026-03-09","priority":"low"},)"
        R"({"title":"  ","description":null,"assigned_to":null,"suggested_due_date":null,"priority":"low"}]})";
    mock.push(items);
    const Json summary = ok("regenerate_summary", {{"sessionId", "m1"}, {"reviewToken", preview["review_token"]}});
    EXPECT_EQ(summary["content"],
              "### Overview\nAgreed [00:00](#segment-s1).\n\n_Coverage: the 1 transcript passage processed in 1 part. "
              "Reminder: a summary can omit details; use the citations to review the transcript._");
    EXPECT_EQ(summary["model_used"], "mock-model");
    EXPECT_EQ(summary["session_id"], "m1");
    ASSERT_EQ(mock.requests().size(), 1u);
    EXPECT_EQ(mock.requests()[0].header("Authorization"), "Bearer sk-custom-1");

    auto saved = store().get_action_items("m1", std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    std::map<std::string, data::ActionItem> by_title;
    for (const auto& item : *saved) by_title[item.title] = item;
    // Three of the four: the item with a blank title is dropped, and the spaces around Ship are
    // trimmed. The size is checked first because operator[] would silently add an empty item for a
    // missing title.
    ASSERT_EQ(by_title.size(), 3u);
    // A due date or priority that cannot be used does not cost the item: the date becomes empty
    // and the priority Medium.
    EXPECT_EQ(by_title["Ship"].due_date, std::nullopt);                  // month 13
    EXPECT_EQ(by_title["Ship"].priority, data::ActionPriority::Medium);  // "High"
    EXPECT_EQ(by_title["Draft"].due_date, std::nullopt);                 // words
    EXPECT_EQ(by_title["Draft"].priority, data::ActionPriority::High);
    EXPECT_EQ(by_title["Book"].due_date, "2026-03-09");
    EXPECT_EQ(by_title["Book"].priority, data::ActionPriority::Low);
    EXPECT_EQ(by_title["Ship"].created_at, summary["created_at"]);

    const auto events = summary_events();
    ASSERT_EQ(events.size(), 4u);
    // This payload is the bare meeting id, while the later events carry objects.
    EXPECT_EQ(events[0], (std::pair<std::string, Json>{"summary-started", "m1"}));
    EXPECT_EQ(events[1].second.dump(),
              R"({"sessionId":"m1","stage":"Summarizing meeting · part 1 of 1","completed":0,"total":1})");
    EXPECT_EQ(events[2].second.dump(),
              R"({"sessionId":"m1","stage":"Validating full-meeting summary","completed":1,"total":1})");
    EXPECT_EQ(events[3].first, "summary-complete");
    EXPECT_EQ(events[3].second, (Json{{"sessionId", "m1"}, {"summary", summary}}));
    // Not a "Recording …" meeting: the title stays.
    EXPECT_EQ(store().get_session("m1").value()->title, "Meeting m1");
}

TEST_F(CloudSummaryCommands, ThreePartsTheirLimitsHeadersAndRemovedCitations) {
    transcript(3, 40'000);
    // Three requests over a limit of two: refused before anything is sent.
    set_controls(2);
    // At 40,000 bytes a segment, two would exceed the 64,000 bytes a part may hold, so three
    // segments need three requests. The preview still hands out a token above the limit; the
    // refusal comes from the send, with an error event and no started event.
    EXPECT_EQ(refused("regenerate_summary", {{"sessionId", "m1"}, {"reviewToken", token()}}),
              "This meeting needs 3 summary requests, above its limit of 2. Increase the meeting's request limit to "
              "cover the entire transcript. No request was sent.");
    EXPECT_EQ(mock.requests().size(), 0u);
    ASSERT_EQ(summary_events().size(), 1u);
    EXPECT_EQ(summary_events()[0].first, "summary-error");

    set_controls(3);
    MockScript part2;
    // Unknown segments x1 and x2 in the summary and x3 in the item make the 3 removed citations
    // reported below. The j delimiter is needed because a citation followed by a quote would end a
    // plain raw string.
    part2.model_text =
        R"j({"summary_markdown":"Second [01:00](#segment-s2) [a](#segment-x1) [b](#segment-x2)","session_title":null,)j"
        R"j("action_items":[{"title":"Check","description":"as said [c](#segment-x3)","assigned_to":null,"suggested_due_date":null,"priority":"medium"}]})j";
    // The first part gets a default script; the third request has none queued and gets the mock's
    // own answer.
    mock.push({});
    mock.push(part2);
    const Json summary = ok("regenerate_summary", {{"sessionId", "m1"}, {"reviewToken", token()}});
    ASSERT_EQ(mock.requests().size(), 3u);
    for (const auto& request : mock.requests()) {
        // Held by name: a loop over a member of a temporary would read freed memory.
        const Json body = parse_json(request.body).value();
        for (const auto& message : body["messages"]) {
            if (message["role"] != "user") continue;
            const std::string user = message["content"];
            // The size limit counts from the start of the input object, so the instructions before
            // it are left out of the measure.
            const auto input = user.find("{\"meeting_notes\"");
            ASSERT_NE(input, std::string::npos);
            EXPECT_LE(user.size() - input, 64'000u);
        }
    }
    const std::string content = summary["content"];
    // The heading times are the part's first start and last end: segment 2 runs from 60,000 to
    // 90,000 ms, shown as 01:00–01:30.
    EXPECT_TRUE(content.starts_with("## Part 1 of 3 · 00:00–00:30\n\n")) << content;
    EXPECT_NE(content.find("\n\n---\n\n## Part 2 of 3 · 01:00–01:30\n\nSecond [01:00](#segment-s2) "),
              std::string::npos);
    EXPECT_NE(content.find("\n\n---\n\n## Part 3 of 3 · 02:00–02:30\n\n"), std::string::npos);
    EXPECT_TRUE(content.ends_with(
        "\n\n_Coverage: all 3 transcript passages processed in 3 parts. 3 citations that did not match the transcript "
        "were removed. Reminder: a summary can omit details; use the citations to review the transcript._"))
        << content;

    // 65 requests: the application's own limit, whatever the meeting's.
    transcript(65, 40'000);
    set_controls(64);
    const auto before = mock.requests().size();
    EXPECT_EQ(refused("regenerate_summary", {{"sessionId", "m1"}, {"reviewToken", token()}}),
              "This meeting needs 65 summary requests, above the app limit of 64. Try excluding notes to reduce the "
              "request count. No request was sent.");
    EXPECT_EQ(mock.requests().size(), before);
}

TEST_F(CloudSummaryCommands, TheReviewTokenFollowsEverythingTheReviewCovered) {
    transcript(2);
    const std::string first = token();
    EXPECT_EQ(token(), first);
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    auto settings_change = [&](const std::function<void(Json&)>& edit) {
        Json settings = ok("get_settings");
        edit(settings);
        ASSERT_TRUE(ok("update_settings", {{"settings", settings}}).is_null());
    };
    // The changes pile up in this order, and each must alter the token left by the one before.
    // Saving the controls unchanged counts because their revision is hashed with them.
    const Change changes[] = {
        {"notes edited while excluded",
         [&] {
             auto controls = store().meeting_cloud_controls("m1").value();
             controls.include_notes = false;
             ASSERT_TRUE(store().save_meeting_cloud_controls("m1", controls));
             // Taken after the notes were excluded, so the difference comes from the edit alone.
             // Excluded notes are not uploaded, but their revision is still part of the hash.
             const std::string before = token();
             ASSERT_TRUE(store().save_notes("m1", "private", store().get_session("m1").value()->notes_revision));
             EXPECT_NE(token(), before);
         }},
        {"one segment's text", [&] { raw_sql("UPDATE transcript_segments SET text='Changed.' WHERE id='s2'"); }},
        {"the model", [&] { settings_change([](Json& s) { s["ai"]["custom_model"] = "other-model"; }); }},
        {"controls saved unchanged",
         [&] { ASSERT_TRUE(store().save_meeting_cloud_controls("m1", store().meeting_cloud_controls("m1").value())); }},
        {"automatic summaries toggled", [&] { settings_change([](Json& s) { s["automatic_summaries"] = true; }); }},
        {"a summary saved",
         [&] {
             ASSERT_TRUE(
                 store().save_summary_with_items_version({"sum-1", "m1", "Pasted", "me", "2026-03-03T00:00:00+00:00"},
                                                         {}, data::SummaryExpectation::unchecked()));
         }},
    };
    std::string previous = first;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        const std::string now = token();
        EXPECT_NE(now, previous);
        // The old token: the stale-review text, and nothing sent.
        EXPECT_EQ(refused("regenerate_summary", {{"sessionId", "m1"}, {"reviewToken", previous}}),
                  "The meeting, model, or cloud controls changed. Review the upload again before sending.");
        previous = now;
    }
    EXPECT_EQ(mock.requests().size(), 0u);
}

TEST_F(CloudSummaryCommands, ChangesDuringARunStopItBeforeTheNextRequest) {
    // Three parts let a stop after the second answer show as a third request that is not sent.
    transcript(3, 40'000);
    set_controls(3);
    auto provider_route = [&] {
        return ai::AiRoute::for_connection(store().get_settings().value(), state().api_base_urls).value();
    };
    // Another scope of the same store: an endpoint at another address.
    ai::AiRoute other = provider_route();
    // Same route with another address, so its key sits in a scope the run does not use. It is
    // stored now because the second case needs a key to remove.
    other.base_url = "http://127.0.0.1:9/v1";
    ASSERT_TRUE(state().provider_credentials->save(other, "sk-other"));

    const std::string key_changed =
        "AI summary failed: The provider key changed or was removed. Remaining summary requests stopped; the previous "
        "summary was preserved.";
    struct Case {
        const char* name;
        std::function<void()> during;
        std::string error;
    };
    // The run stops in the second case too, although the removed key is one it does not use: the
    // check covers more than the run's own scope.
    const Case cases[] = {
        {"a new key for the same store",
         [&] { ASSERT_TRUE(state().provider_credentials->save(provider_route(), "sk-custom-2")); }, key_changed},
        {"another scope's key removed", [&] { ASSERT_TRUE(state().provider_credentials->remove(other)); }, key_changed},
        {"a notes edit",
         [&] { ASSERT_TRUE(store().save_notes("m1", "new notes", store().get_session("m1").value()->notes_revision)); },
         "AI summary failed: Meeting sources, model, or cloud controls changed. Remaining summary requests were "
         "stopped and the previous summary was preserved. Review again to start a new run."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = mock.requests().size();
        const auto events_before = summary_events().size();
        MockScript held;
        held.hold = true;
        // The first answer comes at once and the second is held, so the change falls between parts
        // two and three.
        mock.push({});
        mock.push(held);
        // The token is taken after the changes of earlier cases and before this one's, so just
        // this case's change can stop the run.
        auto answer = send_while_held(token(), c.during);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(mock.requests().size(), sent + 2);
        EXPECT_EQ(store().get_summary("m1").value(), std::nullopt);
        // The meeting's claim is given up after a failed run, or the next case would be refused.
        EXPECT_EQ(ok("get_recording_state")["summarySessionIds"], Json::array());
        const auto events = summary_events();
        ASSERT_GT(events.size(), events_before);
        EXPECT_EQ(events.back(),
                  (std::pair<std::string, Json>{"summary-error", {{"sessionId", "m1"}, {"error", c.error}}}));
        // The position in the array gives the count: 1 error event after the first case, 2 after
        // the second, so no run reports twice.
        EXPECT_EQ(count_events("summary-error"), static_cast<std::size_t>(&c - cases + 1));
        EXPECT_EQ(count_events("summary-complete"), 0u);
    }
}

TEST_F(CloudSummaryCommands, ASecondSendDuringARunGetsOnlyTheInProgressText) {
    transcript(1);
    MockScript held;
    held.hold = true;
    mock.push(held);
    Result<Json> second;
    std::size_t errors_seen = 0;
    auto first = send_while_held(token(), [&] {
        // A preview works during a run, so the second send has a valid token and is refused for
        // the running summary alone.
        second = harness.call("regenerate_summary", {{"sessionId", "m1"}, {"reviewToken", token()}});
        // Counted while the first run is still held, so the one error event comes from the second
        // send.
        errors_seen = count_events("summary-error");
    });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "A cloud summary is already in progress for this meeting.");
    EXPECT_EQ(errors_seen, 1u);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(store().get_summary("m1").value().has_value());
    EXPECT_EQ(mock.requests().size(), 1u);
}

TEST_F(CloudSummaryCommands, AutomaticTitleAfterTheSaveAndOnlyOverThePlaceholder) {
    // In a POSIX zone a positive offset lies west of UTC, so local time is three hours behind: the
    // 10:00 UTC start is 07:00, the time in the title below.
    ScopedTimeZone zone("QST+03:00");
    transcript(1);
    ASSERT_TRUE(store().rename_session("m1", "Recording 2026-03-02 07:00"));
    MockScript titled;
    // Outer spaces and the final stop go, inner runs of spaces shrink to one, and the local start
    // time is added after a dash.
    titled.model_text =
        R"j({"summary_markdown":"Done [00:00](#segment-s1)","session_title":"  Launch   review.  ","action_items":[]})j";
    mock.push(titled);
    ok("regenerate_summary", {{"sessionId", "m1"}, {"reviewToken", token()}});
    EXPECT_EQ(store().get_session("m1").value()->title, "Launch review - 2026-03-02 07:00");

    // A rename made while the answer is on its way is the user's, and stays.
    ASSERT_TRUE(store().rename_session("m1", "Recording 2026-03-02 07:00"));
    MockScript held = titled;
    held.hold = true;
    mock.push(held);
    // The title is not among the hashed fields, so a rename does not stop the run; the summary is
    // saved and the new name kept.
    auto renamed = send_while_held(token(), [&] { ASSERT_TRUE(store().rename_session("m1", "My own title")); });
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(store().get_session("m1").value()->title, "My own title");

    // A summary edited during the run: the review token covers the stored summary, so the check
    // after the last answer stops the run before its save; the edit and the placeholder title
    // stay.
    ASSERT_TRUE(store().rename_session("m1", "Recording 2026-03-02 07:00"));
    mock.push(held);
    auto edited = send_while_held(token(), [&] {
        const auto current = store().get_summary("m1").value();
        ASSERT_TRUE(store().save_summary_with_items_version(
            {current->id, "m1", "Edited", current->model_used, "2026-03-04T00:00:00+00:00"}, {},
            data::SummaryExpectation::unchecked()));
    });
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(),
              "AI summary failed: Meeting sources, model, or cloud controls changed. Remaining summary requests were "
              "stopped and the previous summary was preserved. Review again to start a new run.");
    EXPECT_EQ(store().get_session("m1").value()->title, "Recording 2026-03-02 07:00");
    EXPECT_EQ(store().get_summary("m1").value()->content, "Edited");
}

}  // namespace
}  // namespace quorla::testing

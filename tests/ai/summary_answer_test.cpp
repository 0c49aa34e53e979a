// How an answer becomes a SummaryResult or one sentence: every rule of the three protocols, the
// model text, statuses, sizes and broken transfers, through the mock provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/summary.h"
#include "support/mock_provider.h"

namespace quorla::ai::summary {
namespace {

using namespace std::chrono_literals;
using testing::MockProvider;
using testing::MockScript;

constexpr const char* kInput =
    R"({"meeting_notes":"","transcript_sources":[{"id":"s1","time":"00:00","speaker":null,"fragment":1,"text":"Hi"}]})";

// The tests vary the protocol and the address and keep the rest fixed, so a different result comes
// from the answer, not from the route.
AiRoute route_to(const MockProvider& mock, Protocol protocol) {
    return {Provider::Custom, protocol, "m", mock.base_url(), false, TokenField::MaxTokens};
}

// A model text that reads as a summary with one item.
const std::string kModelText =
    R"({"summary_markdown":"  ### Overview\n- Shipped [00:00](#segment-s1)  ","session_title":" Launch review ","action_items":[{"title":"Ship","description":null,"assigned_to":"Ana","suggested_due_date":"2026-03-09","priority":"high","extra":1}]})";

// finish_reason has three states to test: a text, null, and no key at all. Null is a value of its
// own, so nlohmann's discarded value marks the absent key.
std::string chat_answer(const Json& finish_reason, const Json& content) {
    Json choice = {{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}};
    if (!finish_reason.is_discarded()) choice["finish_reason"] = finish_reason;
    return to_compact_json({{"choices", Json::array({choice})}});
}

std::string responses_answer(const Json& status, const Json& output) {
    return to_compact_json({{"status", status}, {"output", output}});
}

std::string messages_answer(const Json& stop_reason, const Json& content) {
    return to_compact_json({{"stop_reason", stop_reason}, {"content", content}});
}

// A braced list whose entries are all pairs that begin with a string becomes an object in
// nlohmann's JSON. Where the cases need an array they say Json::array, since a plain list could
// turn into an object.
Json output_text(const std::string& text) { return {{"type", "output_text"}, {"text", text}}; }

struct AnswerCase {
    const char* name;
    Protocol protocol;
    std::string body;
    std::string want;  // an error text, or "ok"
};

// The three protocols end differently. Responses needs the status completed; Messages accepts
// end_turn and stop_sequence and rejects a missing reason; chat rejects four named reasons but
// accepts another one, null and none. An unfinished answer fails even when its text would parse.
TEST(SummaryAnswer, ProtocolRules) {
    const Json discarded = Json(Json::value_t::discarded);
    // The cut after 40 characters falls within the markdown string, so neither half is JSON by
    // itself, and a separator put between the parts would end up inside that string.
    const std::string half_a = kModelText.substr(0, 40), half_b = kModelText.substr(40);
    // Each protocol has its own wording for an unfinished answer, so the expected text also tells
    // which protocol's rules ran.
    const std::string responses_unfinished =
        "The summary did not finish (output limit or provider failure). Try a smaller or non-reasoning summary model.";
    const std::string chat_unfinished =
        "The summary did not finish (output limit, refusal or unsupported tool request). Try a smaller or "
        "non-reasoning summary model.";
    const std::string claude_unfinished =
        "Claude did not finish the summary (output limit or unsupported response). Try a smaller summary model.";
    // In the first case the text is spread over two message items. The refusal part and the part
    // with the number 5 must add nothing, or the summary would differ. With reasoning alone there
    // is no text to join, which surfaces as a parse failure and not as missing output.
    const AnswerCase cases[] = {
        {"responses: parts joined, other parts and items skipped", Protocol::Responses,
         responses_answer("completed",
                          Json::array({{{"type", "reasoning"}, {"summary", Json::array()}},
                                       {{"type", "message"},
                                        {"content", Json::array({output_text(half_a),
                                                                 {{"type", "refusal"}, {"text", "no"}},
                                                                 {{"type", "output_text"}, {"text", 5}}})}},
                                       {{"type", "message"}, {"content", Json::array({output_text(half_b)})}}})),
         "ok"},
        {"responses: incomplete", Protocol::Responses,
         responses_answer("incomplete", Json::array({{{"content", Json::array({output_text(kModelText)})}}})),
         responses_unfinished},
        {"responses: no status", Protocol::Responses, to_compact_json({{"output", Json::array()}}),
         responses_unfinished},
        {"responses: output not an array", Protocol::Responses, responses_answer("completed", "text"),
         "No output in Responses API response"},
        {"responses: reasoning only", Protocol::Responses,
         responses_answer("completed", Json::array({{{"type", "reasoning"}}})), "Failed to parse AI JSON output: "},
        {"chat: stop", Protocol::ChatCompletions, chat_answer("stop", kModelText), "ok"},
        {"chat: no finish reason", Protocol::ChatCompletions, chat_answer(discarded, kModelText), "ok"},
        {"chat: null finish reason", Protocol::ChatCompletions, chat_answer(nullptr, kModelText), "ok"},
        {"chat: other finish reason", Protocol::ChatCompletions, chat_answer("eos", kModelText), "ok"},
        {"chat: length", Protocol::ChatCompletions, chat_answer("length", kModelText), chat_unfinished},
        {"chat: tool_calls", Protocol::ChatCompletions, chat_answer("tool_calls", kModelText), chat_unfinished},
        {"chat: function_call", Protocol::ChatCompletions, chat_answer("function_call", kModelText), chat_unfinished},
        {"chat: content_filter", Protocol::ChatCompletions, chat_answer("content_filter", kModelText), chat_unfinished},
        {"chat: null content", Protocol::ChatCompletions, chat_answer("stop", nullptr), "No content in API response"},
        {"chat: empty choices", Protocol::ChatCompletions, R"({"choices":[]})", "No content in API response"},
        {"chat: no choices", Protocol::ChatCompletions, R"({"id":"x"})", "No content in API response"},
        {"messages: end_turn, text blocks joined", Protocol::AnthropicMessages,
         messages_answer("end_turn", Json::array({{{"type", "thinking"}, {"thinking", "hm"}},
                                                  {{"type", "text"}, {"text", half_a}},
                                                  {{"type", "text"}, {"text", half_b}}})),
         "ok"},
        {"messages: stop_sequence", Protocol::AnthropicMessages,
         messages_answer("stop_sequence", Json::array({{{"type", "text"}, {"text", kModelText}}})), "ok"},
        {"messages: max_tokens", Protocol::AnthropicMessages,
         messages_answer("max_tokens", Json::array({{{"type", "text"}, {"text", kModelText}}})), claude_unfinished},
        {"messages: no stop reason", Protocol::AnthropicMessages, R"({"content":[]})", claude_unfinished},
        {"messages: content not an array", Protocol::AnthropicMessages, messages_answer("end_turn", "text"),
         "No content in Claude response"},
    };
    MockProvider mock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock.push({.kind = MockScript::Kind::RawBody, .body = c.body});
        auto result = generate_summary_for_route("", kInput, "", route_to(mock, c.protocol), 2000);
        if (c.want == "ok") {
            ASSERT_TRUE(result) << result.error();
            // Whole results are compared: the spaces around the markdown and the title are gone, a
            // null description became an empty optional, and the item's extra key left no trace.
            EXPECT_EQ(*result, (data::SummaryResult{"### Overview\n- Shipped [00:00](#segment-s1)",
                                                    "Launch review",
                                                    {{"Ship", std::nullopt, "Ana", "2026-03-09", "high"}}}));
        } else {
            ASSERT_FALSE(result);
            // Compares just the beginning, because the expected parse message stops at its colon
            // and the parser's detail may follow.
            EXPECT_THAT(result.error(), ::testing::StartsWith(c.want));
        }
    }
}

TEST(SummaryAnswer, ModelTextRules) {
    // An absent key and a value of the wrong kind get different messages; null counts as the wrong
    // kind.
    const std::string omitted = "The AI omitted structured action items. Your previous summary was preserved.";
    const std::string invalid = "The AI returned invalid structured action items. Your previous summary was preserved.";
    const std::string empty = "The AI returned an empty summary. Your transcript has been preserved.";
    const std::string parse = "Failed to parse AI JSON output: ";
    const std::string body = R"({"summary_markdown":"S","action_items":[]})";
    struct Case {
        const char* name;
        std::string text;
        std::string want;  // error prefix, or "title:<t>" / "items:<n>"
    };
    // A fence is removed only as a pair, with json in lower case or no name, and white space
    // around it is allowed. [1,2] parses but has neither summary nor items and reports the empty
    // summary, so that check comes before the one of the items. A title of the wrong kind is
    // dropped without an error, while one bad item rejects the whole answer; unknown keys and
    // absent optional ones pass.
    const Case cases[] = {
        {"json fence", "```json\n" + body + "\n```", "items:0"},
        {"bare fence", " ```\n" + body + "\n``` ", "items:0"},
        {"upper-case JSON fence", "```JSON\n" + body + "\n```", parse},
        {"closing fence only", body + "\n```", parse},
        {"opening fence only", "```json\n" + body, parse},
        {"not JSON", "Here is your summary", parse},
        {"not an object", "[1,2]", empty},
        {"summary absent", R"({"action_items":[]})", empty},
        {"summary blank", R"({"summary_markdown":" \n ","action_items":[]})", empty},
        {"summary not text", R"({"summary_markdown":7,"action_items":[]})", empty},
        {"title null", R"({"summary_markdown":"S","session_title":null,"action_items":[]})", "title:"},
        {"title absent", body, "title:"},
        {"title blank", R"({"summary_markdown":"S","session_title":"   ","action_items":[]})", "title:"},
        {"title not text", R"({"summary_markdown":"S","session_title":3,"action_items":[]})", "title:"},
        {"title trimmed", R"({"summary_markdown":"S","session_title":"\tPlan  ","action_items":[]})", "title:Plan"},
        {"items absent", R"({"summary_markdown":"S"})", omitted},
        {"items null", R"({"summary_markdown":"S","action_items":null})", invalid},
        {"items not a list", R"({"summary_markdown":"S","action_items":{"title":"a"}})", invalid},
        {"item without priority", R"({"summary_markdown":"S","action_items":[{"title":"a"}]})", invalid},
        {"item with a numeric title", R"({"summary_markdown":"S","action_items":[{"title":1,"priority":"low"}]})",
         invalid},
        {"item with a numeric description",
         R"({"summary_markdown":"S","action_items":[{"title":"a","priority":"low","description":2}]})", invalid},
        {"items empty", body, "items:0"},
        {"two items, optional keys absent",
         R"({"summary_markdown":"S","action_items":[{"title":"a","priority":"low"},{"title":"b","priority":"High","due":1}]})",
         "items:2"},
    };
    MockProvider mock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock.push({.model_text = c.text});
        auto result = generate_summary_for_route("k", kInput, "", route_to(mock, Protocol::ChatCompletions), 2000);
        // The start of want picks the check: title: compares the title, items: the number of
        // items, and any other text is the start of an error.
        if (c.want.starts_with("title:")) {
            ASSERT_TRUE(result) << result.error();
            const std::string title = c.want.substr(6);
            // Nothing after the colon asks for no title at all, which is not the same as an empty
            // string.
            EXPECT_EQ(result->suggested_title, title.empty() ? std::nullopt : std::optional(title));
        } else if (c.want.starts_with("items:")) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->action_items.size(), std::stoul(c.want.substr(6)));
            EXPECT_EQ(result->content, "S");
        } else {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error(), ::testing::StartsWith(c.want));
        }
    }
}

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port at 0, which makes bind pick a free port. getsockname then
    // writes the chosen number into the same struct, where it outlives the close of the socket.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads the size of the buffer from here and overwrites it with the length of the
    // address, so it needs a variable.
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The struct holds the port in network byte order, while the caller puts it into a URL as a
    // plain number.
    return ntohs(address.sin_port);
}

TEST(SummaryAnswer, StatusesSizesAndBrokenTransfers) {
    MockProvider mock;
    // The redirect points to this second server. It has an answer ready for that path, so its
    // empty request list at the end proves that the redirect was not followed.
    testing::HttpServer elsewhere;
    elsewhere.on("/v1/responses", testing::ScriptedResponse{.body = "{}"});
    // Expected both for a time-out before any answer and for a refused connection: the caller gets
    // one text for the two.
    const std::string sent_failed =
        "AI provider request failed. Check your connection and endpoint. No automatic retry was made.";
    const std::string too_large = "The endpoint response exceeded 4 MB. No summary was saved.";
    const std::string interrupted = "The AI response was interrupted.";
    const std::string invalid_text = "The endpoint returned invalid text.";

    // A finished answer padded with white space to exactly 4,194,304 bytes.
    std::string full = R"({"status":"completed","output":[{"content":[{"type":"output_text","text":)" +
                       Json(R"({"summary_markdown":"S","action_items":[]})").dump() + "}]}]}";
    // JSON allows white space after the value, so the padding changes the size and not the
    // meaning. 4,194,304 is 4 x 1,024 x 1,024 and still passes; another case adds one space and
    // fails.
    full.resize(4'194'304, ' ');

    struct Case {
        const char* name;
        MockScript script;
        std::string want;  // error text, or "ok"
        // Only the cases that wait for the time-out have a short one.
        std::chrono::milliseconds timeout = 30'000ms;
    };
    // The mixed cases fix the order of the checks. With status 500, a body that is too large or
    // not UTF-8 is reported as such, so size and encoding come before the status; with 404, a body
    // that is not JSON yields the 404 message, so parsing comes after it. 0xC3 opens a two-byte
    // character that the parenthesis cannot complete. A body that stalls counts as interrupted, an
    // answer that does not come in time as a failed request.
    const Case cases[] = {
        {"302",
         {.kind = MockScript::Kind::Redirect, .location = elsewhere.url("/v1/responses")},
         "AI provider returned HTTP 302. Redirects are blocked. Use the final API base URL."},
        {"401",
         {.kind = MockScript::Kind::Status, .status = 401},
         "AI provider returned HTTP 401. Check this provider's API key and model permissions."},
        {"403",
         {.kind = MockScript::Kind::Status, .status = 403},
         "AI provider returned HTTP 403. Check this provider's API key and model permissions."},
        {"404",
         {.kind = MockScript::Kind::Status, .status = 404},
         "AI provider returned HTTP 404. Check the model ID and API base URL."},
        {"429",
         {.kind = MockScript::Kind::Status, .status = 429},
         "AI provider returned HTTP 429. Check provider credits and rate limits, then retry when ready."},
        {"503",
         {.kind = MockScript::Kind::Status, .status = 503},
         "AI provider returned HTTP 503. Check endpoint compatibility and provider status. No automatic retry was "
         "made."},
        {"4,194,304 bytes", {.kind = MockScript::Kind::RawBody, .body = full}, "ok"},
        {"4,194,305 bytes with status 500",
         {.kind = MockScript::Kind::RawBody, .status = 500, .body = full + " "},
         too_large},
        {"not UTF-8", {.kind = MockScript::Kind::RawBody, .body = "{\"a\":\"\xFF\"}"}, invalid_text},
        {"not UTF-8 with status 500",
         {.kind = MockScript::Kind::RawBody, .status = 500, .body = "\xC3("},
         invalid_text},
        {"not JSON", {.kind = MockScript::Kind::RawBody, .body = "<html>"}, "The endpoint returned invalid JSON."},
        {"not JSON with status 404",
         {.kind = MockScript::Kind::RawBody, .status = 404, .body = "<html>"},
         "AI provider returned HTTP 404. Check the model ID and API base URL."},
        {"a stalled body", {.kind = MockScript::Kind::Stall, .stall_after = 10}, interrupted, 400ms},
        {"no answer in time", {.hold = true}, sent_failed, 400ms},
    };
    // The connect limit stays the same throughout, while each case sets its own request limit. The
    // last value, 400 ms, also applies to the call on the closed port.
    provider::ProviderLimits limits{.connect_timeout = 2'000ms};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock.push(c.script);
        limits.request_timeout = c.timeout;
        // The padded body is laid out as a Responses answer, so that protocol serves all the
        // cases.
        auto result = generate_summary_for_route("k", kInput, "", route_to(mock, Protocol::Responses), 2000, limits);
        if (c.want == "ok") {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            // Compared in full, unlike in the tests above, so the hint after the status is checked
            // to its last word.
            EXPECT_EQ(result.error(), c.want);
        }
    }
    mock.release();
    EXPECT_TRUE(elsewhere.requests().empty());

    // Nothing listening.
    AiRoute closed = route_to(mock, Protocol::Responses);
    closed.base_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
    auto refused = generate_summary_for_route("k", kInput, "", closed, 2000, limits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sent_failed);
}

TEST(SummaryAnswer, ApiErrorHints) {
    struct Case {
        std::uint16_t status;
        const char* hint;
    };
    // 300 and 399 are the two ends of the redirect range. 400, 402 and even 200 fall to the
    // general hint, the one that 503 gets in the test above, while 401, 403, 404 and 429 have more
    // specific ones there.
    const Case cases[] = {
        {300, "Redirects are blocked. Use the final API base URL."},
        {399, "Redirects are blocked. Use the final API base URL."},
        {400, "Check endpoint compatibility and provider status. No automatic retry was made."},
        {402, "Check endpoint compatibility and provider status. No automatic retry was made."},
        {200, "Check endpoint compatibility and provider status. No automatic retry was made."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(provider::api_error(c.status),
                  "AI provider returned HTTP " + std::to_string(c.status) + ". " + c.hint);
}

}  // namespace
}  // namespace quorla::ai::summary

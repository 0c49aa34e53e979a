/*
 * Sends one summary request to an AI provider and turns the answer into a SummaryResult.
 * generate_summary_at_route checks its arguments, builds the body for the route's protocol, sends
 * it once and takes the answer apart in two steps. model_text strips the protocol's envelope and
 * rejects unfinished answers; parse_model_text then reads the model's own JSON. A failure at any
 * step ends the call with a sentence for the user, and no result is returned in part.
 */
#include "ai/summary.h"

#include "ai/summary_prompt.h"
#include "core/log.h"
#include "core/utf8.h"

namespace quorla::ai::summary {

namespace {

Json user_turn(std::string_view user_message) {
    Json turn = Json::object();
    turn["role"] = "user";
    turn["content"] = user_message;
    return turn;
}

// The texts of the parts of `type` in `array`, joined; other parts and non-string texts are
// skipped.
void append_texts(const Json& array, std::string_view type, std::string& out) {
    for (const auto& part : array) {
        if (!part.is_object()) continue;
        auto part_type = part.find("type");
        auto text = part.find("text");
        if (part_type == part.end() || !part_type->is_string() || *part_type != type) continue;
        if (text == part.end() || !text->is_string()) continue;
        // Texts are joined without a separator, so JSON that was split over several parts comes
        // back together unchanged.
        out += text->get_ref<const std::string&>();
    }
}

// False also covers a non-object, a missing key and a value that is not a string. Callers that
// require a value therefore reject such answers, while the finish_reason check, which looks for
// bad values, lets them through.
bool string_member_is(const Json& object, std::string_view key, std::initializer_list<std::string_view> values) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    for (auto value : values)
        if (it->get_ref<const std::string&>() == value) return true;
    return false;
}

// Drops a ``` or ```json fence around the model's JSON, when it has an opening one.
std::string_view without_fence(std::string_view text) {
    text = utf8::trim(text);
    std::string_view rest;
    // The longer marker is tested first; otherwise "```json" would match "```" and leave "json" in
    // front of the object.
    if (text.starts_with("```json")) {
        rest = text.substr(7);
    } else if (text.starts_with("```")) {
        rest = text.substr(3);
    } else {
        return text;
    }
    rest = utf8::trim(rest);
    // Without a closing fence the text is returned with its opening one still on, and parsing then
    // fails. With both, "```json {} ```" becomes "{}".
    if (!rest.ends_with("```")) return text;
    rest.remove_suffix(3);
    return utf8::trim(rest);
}

}  // namespace

// The paths have no leading slash, because generate_summary_for_route puts one in front.
std::string_view endpoint_path(Protocol protocol) {
    switch (protocol) {
        case Protocol::Responses: return "responses";
        case Protocol::ChatCompletions: return "chat/completions";
        case Protocol::AnthropicMessages: return "messages";
    }
    return "responses";
}

// The protocols differ in where the system prompt goes: "instructions" for Responses, a first
// message for Chat Completions, and a top-level "system" for Anthropic. The output limit also
// changes its field name.
Json request_body(const AiRoute& route, std::string_view user_message, std::uint32_t output_limit) {
    Json body = Json::object();
    body["model"] = route.model;
    switch (route.protocol) {
        case Protocol::Responses:
            body["instructions"] = kSystemPrompt;
            body["input"] = Json::array({user_turn(user_message)});
            body["store"] = false;
            body["max_output_tokens"] = output_limit;
            // The inner braces are a list of key and value pairs, which makes an object:
            // {"format":{"type":"json_object"}}. With one pair fewer, "type" and "json_object"
            // would become a two-element array.
            if (route.json_mode) body["text"] = {{"format", {{"type", "json_object"}}}};
            break;
        case Protocol::ChatCompletions: {
            Json system = Json::object();
            system["role"] = "system";
            system["content"] = kSystemPrompt;
            body["messages"] = Json::array({std::move(system), user_turn(user_message)});
            // Endpoints that speak this protocol differ in which of the two names they accept, so
            // the route decides.
            body[route.token_field == TokenField::MaxCompletionTokens ? "max_completion_tokens" : "max_tokens"] =
                output_limit;
            // Sent to OpenAI only; other providers that use this protocol do not get the field.
            if (route.provider == Provider::OpenAi) body["store"] = false;
            if (route.json_mode) body["response_format"] = {{"type", "json_object"}};
            break;
        }
        // json_mode has no effect for this protocol, so the reply may well come inside a code
        // fence, which parse_model_text removes.
        case Protocol::AnthropicMessages:
            body["system"] = kSystemPrompt;
            body["messages"] = Json::array({user_turn(user_message)});
            body["max_tokens"] = output_limit;
            break;
    }
    return body;
}

// Each branch looks at the finish state before the text, so an answer cut off at the output limit
// is reported as such and not as broken JSON.
Result<std::string> model_text(Protocol protocol, const Json& answer) {
    std::string text;
    switch (protocol) {
        case Protocol::Responses: {
            // Passing this check also proves that `answer` is an object, which the lookup of
            // "output" relies on.
            if (!string_member_is(answer, "status", {"completed"}))
                return fail(
                    "The summary did not finish (output limit or provider failure). Try a smaller or non-reasoning "
                    "summary model.");
            auto output = answer.find("output");
            if (output == answer.end() || !output->is_array()) return fail("No output in Responses API response");
            for (const auto& element : *output) {
                // Output elements without a content array, such as reasoning items, are skipped.
                // If no text is found at all, the result is an empty string, which
                // parse_model_text then rejects as invalid JSON.
                if (!element.is_object()) continue;
                auto content = element.find("content");
                if (content != element.end() && content->is_array()) append_texts(*content, "output_text", text);
            }
            return text;
        }
        case Protocol::ChatCompletions: {
            const Json* first = nullptr;
            if (answer.is_object()) {
                auto choices = answer.find("choices");
                if (choices != answer.end() && choices->is_array() && !choices->empty()) first = &choices->front();
            }
            // Only these known reasons fail. A missing or unfamiliar finish_reason is accepted
            // here, whereas the other two protocols must name a good one.
            if (first &&
                string_member_is(*first, "finish_reason", {"length", "tool_calls", "function_call", "content_filter"}))
                return fail(
                    "The summary did not finish (output limit, refusal or unsupported tool request). Try a smaller or "
                    "non-reasoning summary model.");
            if (first && first->is_object()) {
                auto message = first->find("message");
                if (message != first->end() && message->is_object()) {
                    auto content = message->find("content");
                    // Only the first choice is read, and its content must be a string; null, as in
                    // a refusal or a tool call, ends in the failure below.
                    if (content != message->end() && content->is_string()) return content->get<std::string>();
                }
            }
            return fail("No content in API response");
        }
        case Protocol::AnthropicMessages: {
            // A list of accepted reasons, so "max_tokens", "tool_use" or a missing value fails.
            if (!string_member_is(answer, "stop_reason", {"end_turn", "stop_sequence"}))
                return fail(
                    "Claude did not finish the summary (output limit or unsupported response). Try a smaller summary "
                    "model.");
            auto content = answer.find("content");
            if (content == answer.end() || !content->is_array()) return fail("No content in Claude response");
            append_texts(*content, "text", text);
            return text;
        }
    }
    return fail("No content in API response");
}

// The summary text and the "action_items" key are required, while the title is optional and is
// left unset when it is missing, blank or not a string.
Result<data::SummaryResult> parse_model_text(std::string_view text) {
    auto json = parse_json(without_fence(text));
    if (!json) return fail("Failed to parse AI JSON output: " + json.error());
    data::SummaryResult result;
    if (json->is_object()) {
        auto markdown = json->find("summary_markdown");
        if (markdown != json->end() && markdown->is_string())
            result.content = std::string(utf8::trim(markdown->get_ref<const std::string&>()));
    }
    // JSON that is not an object leaves the content empty and stops here, so the lookups below can
    // count on an object.
    if (result.content.empty()) return fail("The AI returned an empty summary. Your transcript has been preserved.");
    auto title = json->find("session_title");
    if (title != json->end() && title->is_string()) {
        auto trimmed = utf8::trim(title->get_ref<const std::string&>());
        if (!trimmed.empty()) result.suggested_title = std::string(trimmed);
    }
    auto items = json->find("action_items");
    // A missing key fails the whole answer and is not taken to mean that there are no action
    // items.
    if (items == json->end())
        return fail("The AI omitted structured action items. Your previous summary was preserved.");
    auto read = data::extracted_action_items_from_json(*items);
    if (!read) return fail("The AI returned invalid structured action items. Your previous summary was preserved.");
    result.action_items = std::move(*read);
    // Works on the finished result in place, so it has to come after all fields are filled and
    // before the last checks for blanks.
    data::pass_model_gate(result);
    // What the gate dropped may leave blanks at the ends, or nothing at all.
    result.content = std::string(utf8::trim(result.content));
    if (result.content.empty()) return fail("The AI returned an empty summary. Your transcript has been preserved.");
    if (result.suggested_title) {
        auto trimmed = utf8::trim(*result.suggested_title);
        // `trimmed` points into the title it replaces, so a new string is built first and assigned
        // afterwards. A title with nothing left is unset, not kept as "".
        result.suggested_title = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    }
    return result;
}

Result<data::SummaryResult> generate_summary_for_route(std::string_view api_key, std::string_view input,
                                                       std::string_view recorded_at, const AiRoute& route,
                                                       std::uint32_t output_limit,
                                                       const provider::ProviderLimits& limits) {
    // Adds the slash between the parts itself, so base_url is expected to end without one.
    const std::string endpoint = route.base_url + "/" + std::string(endpoint_path(route.protocol));
    return generate_summary_at_route(api_key, input, recorded_at, endpoint, route, output_limit, limits);
}

Result<data::SummaryResult> generate_summary_at_route(std::string_view api_key, std::string_view input,
                                                      std::string_view recorded_at, const std::string& endpoint_url,
                                                      const AiRoute& route, std::uint32_t output_limit,
                                                      const provider::ProviderLimits& limits) {
    const std::string_view key = utf8::trim(api_key);
    // A custom provider may have no key, and `authenticated` then leaves out the credential
    // header. All checks down to the size limit run before a client is created, so a rejected call
    // sends nothing.
    if ((key.empty() && route.provider != Provider::Custom) || utf8::trim(input).empty())
        return fail("An API key and a nonempty transcript are required for a summary");
    if (output_limit < kMinOutputTokens || output_limit > kMaxOutputTokens)
        return fail("Choose an output limit between 1,000 and 6,000 tokens.");
    // Measures `input` alone in bytes; the system prompt and the text that user_message adds are
    // not counted.
    if (input.size() > kMaxInputBytes)
        return fail("Summary input exceeds the per-request limit. Plan the full meeting in chunks before sending.");
    TRY_ASSIGN(const HttpClient client, provider::http_client(limits));

    HttpRequest request = provider::authenticated("POST", endpoint_url, route, key);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = to_compact_json(request_body(route, user_message(recorded_at, input), output_limit));
    // The last argument is the sentence used when no answer arrived; an interrupted or oversized
    // one gets its message from read_response.
    TRY_ASSIGN(const auto answer,
               provider::read_response(
                   client, std::move(request),
                   "AI provider request failed. Check your connection and endpoint. No automatic retry was made."));

    // The message is made from the status alone, so the body of an error answer is neither parsed
    // nor shown.
    if (answer.status < 200 || answer.status > 299)
        return fail(provider::api_error(static_cast<std::uint16_t>(answer.status)));
    auto json = parse_json(answer.body);
    if (!json) return fail("The endpoint returned invalid JSON.");
    TRY_ASSIGN(const std::string text, model_text(route.protocol, *json));
    TRY_ASSIGN(data::SummaryResult result, parse_model_text(text));
    // Logs two counts only; the summary, the title and the action items themselves stay out of the
    // log.
    log::info("AI summary generated: " + std::to_string(result.content.size()) + " chars of markdown, " +
              std::to_string(result.action_items.size()) + " action items");
    return result;
}

}  // namespace quorla::ai::summary

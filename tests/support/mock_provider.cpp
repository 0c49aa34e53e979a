/*
 * Serves scripted AI provider answers over a local HTTP server. A request to one of the three
 * answer endpoints reaches answer(), which takes the next queued script or the default, waits if
 * the script is held, and wraps the result in the shape of that endpoint's protocol. The model
 * list takes a separate path through models(). Test threads and request handlers share the queue,
 * the default, the model ids and the hold counters under one mutex, and a condition variable wakes
 * held handlers.
 */
#include "support/mock_provider.h"

namespace quorla::testing {

namespace {

// Must match, blank line included, the text the application puts before the transcript JSON in its
// user message. first_source_id() parses what follows it; if the two drift apart, summaries cite
// "no-source".
constexpr std::string_view kTranscriptMarker = "Here is the meeting transcript:\n\n";

ScriptedResponse json_response(int status, const Json& body) {
    return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = to_compact_json(body)};
}

// The protocol's finished answer around `text`.
Json finished_answer(std::string_view protocol, const std::string& text) {
    // The tag is the one the constructor binds to each path. A tag that matches neither branch
    // gets the Anthropic message shape at the end.
    if (protocol == "responses") {
        return {{"id", "resp_mock"},
                {"object", "response"},
                {"status", "completed"},
                {"output", Json::array({{{"type", "message"},
                                         {"role", "assistant"},
                                         {"content", Json::array({{{"type", "output_text"}, {"text", text}}})}}})}};
    }
    if (protocol == "chat_completions") {
        return {{"id", "chatcmpl_mock"},
                {"object", "chat.completion"},
                {"choices", Json::array({{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", text}}},
                                          {"finish_reason", "stop"}}})}};
    }
    return {{"id", "msg_mock"},
            {"type", "message"},
            {"role", "assistant"},
            {"content", Json::array({{{"type", "text"}, {"text", text}}})},
            {"stop_reason", "end_turn"}};
}

// Builds the model's text, which is itself JSON, so it travels as an escaped string inside the
// protocol's answer. The id appears in both the summary and the action item: "s1" gives the link
// [00:00](#segment-s1).
std::string cited_summary(const std::string& id) {
    Json item = Json::object();
    item["title"] = "Send the revised plan";
    item["description"] = "Everyone has the plan [00:00](#segment-" + id + ")";
    item["assigned_to"] = "Ana";
    item["suggested_due_date"] = nullptr;
    item["priority"] = "medium";
    Json model = Json::object();
    model["summary_markdown"] = "### Meeting Overview\nThe team reviewed the plan [00:00](#segment-" + id +
                                ").\n\n### Action Items\n- [ ] Send the revised plan";
    model["session_title"] = "Plan review";
    model["action_items"] = Json::array({item});
    return to_compact_json(model);
}

}  // namespace

std::optional<MockScript> MockScript::from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    static const std::pair<std::string_view, Kind> kKinds[] = {{"summary", Kind::Summary},
                                                               {"status", Kind::Status},
                                                               {"raw_body", Kind::RawBody},
                                                               {"redirect", Kind::Redirect},
                                                               {"stall", Kind::Stall}};
    MockScript script;
    const std::string kind = value.value("kind", std::string("summary"));
    bool known = false;
    for (const auto& [name, k] : kKinds)
        if (name == kind) {
            script.kind = k;
            known = true;
        }
    // An unknown kind is refused, so a misspelt script does not pass as the default summary. A
    // missing kind does mean "summary".
    if (!known) return std::nullopt;
    // A missing key takes its default, but a key of the wrong type makes the JSON library throw:
    // {"status": "429"} gives no script, not status 200.
    try {
        // Read without a default so that absence stays distinct from an empty string: answer()
        // builds a cited summary only when no text is set.
        if (value.contains("model_text")) script.model_text = value.at("model_text").get<std::string>();
        script.cite_invented_id = value.value("cite_invented_id", false);
        script.status = value.value("status", 200);
        script.body = value.value("body", std::string());
        script.location = value.value("location", std::string());
        script.stall_after = value.value("stall_after", std::size_t{16});
        script.hold = value.value("hold", false);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return script;
}

MockProvider::MockProvider() {
    // The path alone decides the protocol tag; the request body is not consulted for it. The
    // handlers capture `this`, which is why the object can be neither copied nor assigned.
    m_server.on("/v1/responses", [this](const ReceivedRequest& r) { return answer(r, "responses"); });
    m_server.on("/v1/chat/completions", [this](const ReceivedRequest& r) { return answer(r, "chat_completions"); });
    m_server.on("/v1/messages", [this](const ReceivedRequest& r) { return answer(r, "anthropic_messages"); });
    m_server.on("/v1/models", [this](const ReceivedRequest& r) { return models(r); });
}

// Wakes the handlers waiting in answer() before the members go. m_server is destroyed first, so
// the mutex, the condition variable and the queue still exist while it shuts down.
MockProvider::~MockProvider() {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_released.notify_all();
}

std::string MockProvider::base_url() const { return m_server.url("/v1"); }

void MockProvider::push(MockScript script) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(script));
}

void MockProvider::set_default(MockScript script) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(script);
}

void MockProvider::release() {
    {
        std::lock_guard lock(m_mutex);
        // Counting releases, instead of setting a flag, means nothing has to be reset before the
        // next answer can be held.
        ++m_releases;
    }
    m_released.notify_all();
}

void MockProvider::set_models(std::vector<std::string> ids) {
    std::lock_guard lock(m_mutex);
    m_models = std::move(ids);
}

std::vector<ReceivedRequest> MockProvider::requests() const { return m_server.requests(); }

std::size_t MockProvider::held() const {
    std::lock_guard lock(m_mutex);
    return m_held;
}

// Finds the user turn whose text has the transcript marker, parses the JSON after it and returns
// the id of the first entry in "transcript_sources". A turn that fails a check is skipped and the
// search goes on; a body without a usable turn list gives none.
std::optional<std::string> MockProvider::first_source_id(const ReceivedRequest& request) {
    auto body = parse_json(request.body);
    if (!body || !body->is_object()) return std::nullopt;
    const Json* turns = nullptr;
    // The Responses protocol sends its turns as "input", the other two as "messages". If a body
    // has both, "messages" wins.
    if (body->contains("input")) turns = &(*body)["input"];
    if (body->contains("messages")) turns = &(*body)["messages"];
    if (!turns || !turns->is_array()) return std::nullopt;
    for (const auto& turn : *turns) {
        // Just plain string content is searched; a turn whose content is an array of parts is
        // passed over.
        if (!turn.is_object() || turn.value("role", "") != "user" || !turn.contains("content") ||
            !turn["content"].is_string())
            continue;
        const std::string& message = turn["content"].get_ref<const std::string&>();
        const auto at = message.find(kTranscriptMarker);
        if (at == std::string::npos) continue;
        auto input = parse_json(std::string_view(message).substr(at + kTranscriptMarker.size()));
        if (!input || !input->is_object() || !input->contains("transcript_sources")) continue;
        const Json& sources = (*input)["transcript_sources"];
        if (sources.is_array() && !sources.empty() && sources[0].is_object() && sources[0].contains("id") &&
            sources[0]["id"].is_string())
            return sources[0]["id"].get<std::string>();
    }
    return std::nullopt;
}

ScriptedResponse MockProvider::answer(const ReceivedRequest& request, std::string_view protocol) {
    MockScript script;
    {
        // The script is taken before any hold, so scripts are matched to requests in the order
        // they get this lock. Waiting below gives the lock up, which lets other requests, push()
        // and release() proceed meanwhile.
        std::unique_lock lock(m_mutex);
        if (!m_queue.empty()) {
            script = std::move(m_queue.front());
            m_queue.pop_front();
        } else {
            script = m_default;
        }
        if (script.hold) {
            ++m_held;
            // Remembers the count at the start of the hold. If it is 3, the release that makes it
            // 4 frees this answer, while an answer held afterwards starts from 4 and needs another
            // release. Spurious wake-ups change neither condition and go back to waiting.
            const std::uint64_t seen = m_releases;
            m_released.wait(lock, [&] { return m_releases != seen || m_closing; });
            --m_held;
        }
    }
    switch (script.kind) {
        case MockScript::Kind::Summary: {
            std::string text;
            if (script.model_text) {
                text = *script.model_text;
            } else {
                // "no-source" shows in the summary that no id could be read from the request, as
                // distinct from the "invented-id" a script asks for.
                text = cited_summary(script.cite_invented_id ? "invented-id"
                                                             : first_source_id(request).value_or("no-source"));
            }
            return json_response(200, finished_answer(protocol, text));
        }
        case MockScript::Kind::Status:
            return json_response(script.status, {{"error", {{"message", "scripted failure"}}}});
        case MockScript::Kind::RawBody:
            return {.status = script.status, .headers = {{"Content-Type", "application/json"}}, .body = script.body};
        case MockScript::Kind::Redirect: return {.status = 302, .headers = {{"Location", script.location}}, .body = ""};
        case MockScript::Kind::Stall: {
            // The whole answer is built and then cut by the server: with the default, 16 bytes go
            // out, too few to be complete JSON.
            ScriptedResponse stalled = json_response(200, finished_answer(protocol, cited_summary("stalled")));
            stalled.stall_after = script.stall_after;
            return stalled;
        }
    }
    // Each kind above returns, so this is reached only by a value outside the enum.
    return json_response(500, Json::object());
}

ScriptedResponse MockProvider::models(const ReceivedRequest& request) const {
    std::vector<std::string> ids;
    {
        // Copies the ids so that the lock is not held while the JSON is built.
        std::lock_guard lock(m_mutex);
        ids = m_models;
    }
    Json data = Json::array();
    // Both list shapes share one path, so the presence of this header, whatever its value, selects
    // the Anthropic one.
    if (request.header("anthropic-version")) {
        for (const auto& id : ids)
            data.push_back(
                {{"type", "model"}, {"id", id}, {"display_name", id}, {"created_at", "2026-01-05T00:00:00Z"}});
        // "has_more" is false because all ids fit in one page, so a paging client stops here. With
        // no ids, "first_id" and "last_id" are null; front() and back() must not be called on an
        // empty list.
        Json page = {{"data", data},
                     {"has_more", false},
                     {"first_id", ids.empty() ? Json() : Json(ids.front())},
                     {"last_id", ids.empty() ? Json() : Json(ids.back())}};
        return json_response(200, page);
    }
    for (const auto& id : ids)
        data.push_back({{"id", id}, {"object", "model"}, {"created", 1767571200}, {"owned_by", "mock"}});
    return json_response(200, {{"object", "list"}, {"data", data}});
}

}  // namespace quorla::testing

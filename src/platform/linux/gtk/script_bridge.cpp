#include "platform/linux/gtk/script_bridge.h"

#include <malloc.h>

#include <memory>
#include <string>
#include <utility>

#include "core/guarded.h"
#include "platform/fault_signal_stack.h"
#include "platform/linux/gtk/app_scheme.h"
#include "platform/linux/gtk/gobject_ptr.h"

namespace quorla::platform::gtk {

namespace {

constexpr const char* kHandlerName = "quorla";
constexpr const char* kShellWorld = "quorla-shell";
// In the shell's world of the main frame: passes the page's requests to the handler and its
// answers back, as DOM events carrying text.
constexpr std::string_view kRelayScript = R"js((() => {
  const channel = window.webkit.messageHandlers.quorla;
  window.addEventListener("quorla:request", (event) => {
    let request;
    try { request = JSON.parse(event.detail); } catch { return; }
    if (typeof request?.id !== "number" || typeof request.text !== "string") return;
    const answer = (reply) =>
      window.dispatchEvent(new CustomEvent("quorla:answer", { detail: JSON.stringify({ id: request.id, ...reply }) }));
    channel.postMessage(request.text).then(
      (text) => answer({ text: String(text) }),
      (error) => answer({ error: String(error?.message ?? error) }));
  });
})();
)js";
// In the page's world of the main frame: `window.quorlaShell.postMessage(text)` resolves with the
// handler's answer text.
constexpr std::string_view kChannelScript = R"js((() => {
  let last = 0;
  const waiting = new Map();
  window.addEventListener("quorla:answer", (event) => {
    let answer;
    try { answer = JSON.parse(event.detail); } catch { return; }
    const pending = waiting.get(answer?.id);
    if (!pending) return;
    waiting.delete(answer.id);
    if (typeof answer.text === "string") pending.resolve(answer.text);
    else pending.reject(new Error(String(answer.error)));
  });
  const channel = Object.freeze({
    postMessage(text) {
      return new Promise((resolve, reject) => {
        const id = ++last;
        waiting.set(id, { resolve, reject });
        window.dispatchEvent(new CustomEvent("quorla:request", { detail: JSON.stringify({ id, text: String(text) }) }));
      });
    },
  });
  Object.defineProperty(window, "quorlaShell", { value: channel });
})();
)js";

// Runs `source` in the main frame of every page before the page's own scripts; in the script
// world `world`, or the page's own when null.
void add_main_frame_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
    const std::string text(source);
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// An answer at least this long (a long meeting's transcript) is built from many small blocks
// on a worker thread; once it is sent, the free memory they leave is given back to the system,
// or every open of a long meeting would keep its share.
constexpr std::size_t kTrimAfterAnswerBytes = 1 << 20;

// The page's answer to one request; the reply belongs to the main thread.
std::shared_ptr<Reply> reply_to(WebKitScriptMessageReply* reply, JSCValue* message, Shell& shell) {
    webkit_script_message_reply_ref(reply);
    JSCContext* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    return std::make_shared<Reply>([&shell, reply, js_context](Result<Json> result) {
        shell.post_to_main([reply, js_context, text = to_compact_json(answer_json(std::move(result)))]() mutable {
            {
                GRef<JSCValue> value(jsc_value_new_string(js_context, text.c_str()));
                webkit_script_message_reply_return_value(reply, value.get());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(js_context);
            if (text.size() >= kTrimAfterAnswerBytes) {
                std::string().swap(text);
                malloc_trim(0);
            }
        });
    });
}

}  // namespace

std::string event_script(std::string_view event, const Json& payload) {
    return "window.dispatchEvent(new CustomEvent(\"quorla:event\",{detail:{event:" +
           to_compact_json(Json(std::string(event))) + ",payload:" + to_compact_json(payload) + "}}))";
}

void ScriptBridge::connect(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, kShellWorld);
    add_main_frame_script(content, kRelayScript, kShellWorld);
    add_main_frame_script(content, kChannelScript, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::quorla", G_CALLBACK(on_message), this);
}

gboolean ScriptBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    // The web engine installs its fault handlers in this process when the first message
    // arrives (it needs its script engine for the message's value), without the flag that
    // lets them run after a stack overflow: add it back.
    keep_fault_handlers_on_signal_stack();
    run_guarded("Receiving a command", [&] { static_cast<ScriptBridge*>(self)->receive(message, reply); });
    return TRUE;
}

// Takes one command request from the page. Whatever happens, the page gets one answer: the
// Reply answers for a request that is dropped.
void ScriptBridge::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto answer = reply_to(reply, message, m_ends.shell);
    const char* page = m_ends.page_uri();
    if (!page || !is_app_uri(page)) {
        answer->send(fail("commands are only accepted from the application's own pages"));
        return;
    }
    GCharPtr raw(jsc_value_to_string(message));
    auto parsed = read_request_json(raw ? raw.get() : "");
    if (!parsed) {
        answer->send(fail(parsed.error()));
        return;
    }
    if (!parsed->is_object() || !(*parsed)["command"].is_string()) {
        answer->send(fail("malformed command request"));
        return;
    }
    CommandRequest request{.name = (*parsed)["command"].get<std::string>(),
                           .args = parsed->contains("args") ? (*parsed)["args"] : Json::object(),
                           .window = m_ends.window,
                           .reply = answer};
    std::string name = request.name;
    if (!m_ends.route(std::move(request))) answer->send(fail("command " + name + " not found"));
}

}  // namespace quorla::platform::gtk

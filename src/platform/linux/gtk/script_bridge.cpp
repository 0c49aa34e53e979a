#include "platform/linux/gtk/script_bridge.h"

#include <memory>
#include <utility>

#include "core/guarded.h"
#include "platform/fault_signal_stack.h"
#include "platform/linux/gtk/app_scheme.h"
#include "platform/linux/gtk/gobject_ptr.h"

namespace quorla::platform::gtk {

namespace {

constexpr const char* kHandlerName = "quorla";

// The page's answer to one request; the reply belongs to the main thread.
std::shared_ptr<Reply> reply_to(WebKitScriptMessageReply* reply, JSCValue* message, Shell& shell) {
    webkit_script_message_reply_ref(reply);
    JSCContext* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    return std::make_shared<Reply>([&shell, reply, js_context](Result<Json> result) {
        Json wrapped = Json::object();
        if (result)
            wrapped["value"] = std::move(*result);
        else
            wrapped["error"] = result.error();
        shell.post_to_main([reply, js_context, text = to_compact_json(wrapped)] {
            GRef<JSCValue> value(jsc_value_new_string(js_context, text.c_str()));
            webkit_script_message_reply_return_value(reply, value.get());
            webkit_script_message_reply_unref(reply);
            g_object_unref(js_context);
        });
    });
}

}  // namespace

std::string event_script(std::string_view event, const Json& payload) {
    return "window.dispatchEvent(new CustomEvent(\"quorla:event\",{detail:{event:" +
           to_compact_json(Json(std::string(event))) + ",payload:" + to_compact_json(payload) + "}}))";
}

void ScriptBridge::connect(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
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

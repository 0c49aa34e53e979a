#pragma once
// The page's script bridge: command requests come in through a script message handler with
// reply, each answered exactly once; events go out as scripts that dispatch them to the page.
//
// The handler lives in a script world of the shell's own, where only the shell's relay runs, and
// only in the window's main frame: the page reaches it through `window.quorlaShell`, which the
// relay puts there, and a frame inside the page has neither.

#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "core/json.h"
#include "platform/shell.h"

namespace quorla::platform::gtk {

// The shell's script interface, served beside the embedded files.
inline constexpr std::string_view kIpcScriptPath = "/__quorla/ipc.js";
inline constexpr std::string_view kIpcScript = R"js(// The shell's script interface: commands and events.
const channel = window.quorlaShell;

export async function invoke(command, args = {}) {
  const answer = JSON.parse(await channel.postMessage(JSON.stringify({ command, args })));
  if ("error" in answer) throw answer.error;
  return answer.value;
}

export function listen(event, handler) {
  const forward = (e) => { if (e.detail.event === event) handler(e.detail); };
  window.addEventListener("quorla:event", forward);
  return () => window.removeEventListener("quorla:event", forward);
}
)js";

// The script that hands `event` with `payload` to the page's listeners.
std::string event_script(std::string_view event, const Json& payload);

class ScriptBridge {
public:
    struct Ends {
        Shell& shell;        // its main thread takes the replies
        std::string window;  // the label requests are made from
        // The window's page, or null when there is none.
        std::function<const char*()> page_uri;
        // Takes a request and answers it; false when no command has its name.
        std::function<bool(CommandRequest)> route;
    };

    explicit ScriptBridge(Ends ends) : m_ends(std::move(ends)) {}
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    // Receives the page's requests from `content`. The bridge must outlive it.
    void connect(WebKitUserContentManager* content);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    void receive(JSCValue* message, WebKitScriptMessageReply* reply);

    Ends m_ends;
};

}  // namespace quorla::platform::gtk

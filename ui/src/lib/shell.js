// The one place that knows how the page talks to the core. Inside the desktop app commands go
// through the shell's channel (its promise carries the answer) and events arrive
// as "quorla:event" DOM events; under the browser-test host commands are POSTed to the same
// origin and events arrive as server-sent events. Everything else imports invoke/listen from
// here and never learns which one is in use.

import { answerError } from "./core_error.js";

function webkitChannel() {
  return globalThis.window?.quorlaShell ?? null;
}

function unwrap(answer) {
  if (answer && typeof answer === "object" && "error" in answer) throw answerError(answer);
  return answer?.value ?? null;
}

const webkitTransport = {
  async invoke(command, args) {
    const text = await webkitChannel().postMessage(JSON.stringify({ command, args }));
    return unwrap(JSON.parse(text));
  },
  listen(event, handler) {
    const forward = (e) => {
      if (event === null || e.detail?.event === event) handler(e.detail);
    };
    window.addEventListener("quorla:event", forward);
    return () => window.removeEventListener("quorla:event", forward);
  },
};

let eventSource = null;
const httpListeners = new Set();

const httpTransport = {
  async invoke(command, args) {
    const response = await fetch(`/__quorla/invoke/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
    return unwrap(await response.json());
  },
  listen(event, handler) {
    if (!eventSource) {
      eventSource = new EventSource("/__quorla/events");
      eventSource.onmessage = (message) => {
        let detail;
        try {
          detail = JSON.parse(message.data);
        } catch {
          return;
        }
        for (const listener of httpListeners) listener(detail);
      };
    }
    const forward = (detail) => {
      if (event === null || detail?.event === event) handler(detail);
    };
    httpListeners.add(forward);
    return () => httpListeners.delete(forward);
  },
};

let transport = null;

function current() {
  if (!transport) transport = webkitChannel() ? webkitTransport : httpTransport;
  return transport;
}

// For unit tests: replaces the transport ({invoke, listen}); null restores detection.
export function useTransport(replacement) {
  transport = replacement;
}

// Runs a command of the core; resolves with its answer, rejects with its error value.
export function invoke(command, args = {}) {
  return current().invoke(command, args);
}

// Subscribes to a core event; the handler gets {event, payload}. Resolves, once the
// subscription stands, with the function that ends it.
export async function listen(event, handler) {
  return current().listen(event, handler);
}

// Like listen, for every event of the core.
export async function listenToAll(handler) {
  return current().listen(null, handler);
}

// Window services of the shell. Their failures are the caller's to ignore or log.
export const mainWindow = {
  show: () => invoke("plugin:window|show", { label: "main" }),
  unminimize: () => invoke("plugin:window|unminimize", { label: "main" }),
  setFocus: () => invoke("plugin:window|set_focus", { label: "main" }),
  setTheme: (theme) => invoke("plugin:window|set_theme", { label: "main", value: theme }),
};

// Only web links leave the app, and only through the shell's URL opener: the window itself
// never navigates away or opens another window.
export function isWebLink(url) {
  if (typeof url !== "string" || !url) return false;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:";
  } catch {
    return false;
  }
}

export function openUrl(url) {
  if (!isWebLink(url)) return Promise.reject("Only http and https links can be opened");
  return invoke("plugin:opener|open_url", { url });
}

// The sentence for a page that could not be opened: what it was, and its address to open by hand.
export const openFailedText = (what, url) => `Could not open ${what}. Open ${url} in your web browser.`;

// Opens a web page in the default browser. Where the desktop cannot (no browser is set, say),
// rejects with the sentence above instead of the system's own message.
export async function openPage(url, what) {
  try {
    await openUrl(url);
  } catch (failure) {
    console.warn(`Could not open ${url}:`, failure);
    throw openFailedText(what, url);
  }
}

// The shell's dialogs are modal: while one is open the page's own controls cannot be answered.
// Who must wait for them (the meeting prompts) watches how many are open.
let dialogsOpen = 0;
const dialogWatchers = new Set();
export function watchDialogs(watcher) {
  dialogWatchers.add(watcher);
  watcher(dialogsOpen > 0);
  return () => dialogWatchers.delete(watcher);
}
async function inDialog(command, args) {
  if (dialogsOpen++ === 0) dialogWatchers.forEach((watcher) => watcher(true));
  try {
    return await invoke(command, args);
  } finally {
    if (--dialogsOpen === 0) dialogWatchers.forEach((watcher) => watcher(false));
  }
}

// The shell's file dialogs. Open answers the chosen path (a list with `multiple`), save the
// path to write; both answer null when the user cancels.
export const openDialog = (options = {}) => inDialog("plugin:dialog|open", { options });
export const saveDialog = (options = {}) => inDialog("plugin:dialog|save", { options });

// Asks a yes/no question in the application's own message box, Cancel being the default;
// resolves true for OK. Use it for every confirmation, in place of window.confirm.
export async function confirmDialog(message) {
  return (await inDialog("plugin:dialog|message", { message, buttons: "OkCancel" })) === true;
}

// Writes text to a file the user has just chosen in the save dialog; the shell refuses every
// other path.
export const writeTextFile = (path, contents) => invoke("plugin:fs|write_text_file", { path, contents });

// Puts text on the desktop's clipboard through the shell. The webview's own clipboard refuses a
// copy made once an awaited answer has come back (the click that asked for it has expired).
export const copyText = (text) => invoke("plugin:clipboard|write_text", { text });

// The application's version, as the shell knows it.
export const appVersion = () => invoke("plugin:app|version");

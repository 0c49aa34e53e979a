// The "Automatic follow-ups" card: a relay connection set up in two steps, sharing switched on
// and off, the last delivery and forgetting the connection. The stored relay address and token
// never come back from the core; the card only ever shows what it is typing.
import * as commands from "./connection_commands.js";
import { copyText } from "./connections.js";
import { outsidePages } from "./outside_pages.js";
import { errorText } from "./prompt_text.js";
import { openUrl } from "./shell.js";

export const RELAY_REFUSED = "Enter the HTTPS relay address or plugin address from your pilot organizer.";
export const TOKEN_REFUSED = "Check that you pasted the full publishing password from your pilot organizer.";
export const COPY_FAILED = "Copying is unavailable. Select the text and copy it manually.";
export const BROWSER_FAILED = "Could not open your browser. Go to chatgpt.com in your web browser to continue.";

export const sharingDisclosure =
  "When sharing is on and Quorla generates a meeting’s first summary, it sends the title, date, summary and open action items through the pilot relay to the subscribed chat. Summaries may include details from meeting notes. Pasted summaries and Local Only meetings stay private.";

export const setupMessage =
  "Check my Quorla subscription status, then subscribe this Work chat to Quorla’s meeting.summary_ready event. When a new meeting summary arrives, review its decisions and action items and suggest the next step. Draft follow-ups when useful and ask me before sending or scheduling anything.";

const DELIVERY_TEXTS = {
  delivered: "Latest summary sent to the relay.",
  retrying: "Retry pending for the latest summary.",
  connection_needed: "Check your relay and ChatGPT Work subscription.",
  failed: "The relay could not receive the latest summary.",
};

export const deliveryStatusText = (status) => DELIVERY_TEXTS[status] ?? "";

// The relay's origin (scheme, host, port) when `text` is the relay address or its plugin
// address ("/mcp"); null for anything else.
export function relayOriginOf(text) {
  let url;
  try {
    url = new URL(String(text ?? "").trim());
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username || url.password || url.search || url.hash) return null;
  if (url.pathname !== "/" && url.pathname !== "/mcp") return null;
  return url.origin;
}

const TOKEN = /^[A-Za-z0-9_-]{32,256}$/;
export const isPublishToken = (text) => TOKEN.test(String(text ?? "").trim());

export class WorkFollowUpsModel {
  settings = null;
  relayInput = "";
  tokenInput = "";
  relayOrigin = "";
  step = 0;
  notice = "";
  // The copy button the notice answers ("message" or "plugin"): it stands after that button.
  noticeAt = "message";
  busy = false;
  error = "";
  #onChange;
  #focus;

  // `focus` is told where the keyboard focus goes once the view has updated: "step" (the open
  // step's heading) or "title" (the card's "ChatGPT Work" heading).
  constructor({ onChange = () => {}, focus = () => {} } = {}) {
    this.#onChange = onChange;
    this.#focus = focus;
  }

  #changed() {
    this.#onChange(this);
  }

  get pluginAddress() {
    return `${this.relayOrigin}/mcp`;
  }

  // Which block the card shows: "configured", "setup", "retry" or none.
  get block() {
    if (this.settings?.configured) return "configured";
    if (this.settings && this.step === 0) return "setup";
    if (!this.settings && this.error) return "retry";
    return null;
  }

  get busyLine() {
    if (!this.busy) return "";
    return !this.settings || this.step === 2 ? "Checking the ChatGPT Work connection…" : "Updating ChatGPT Work settings…";
  }

  // Every command of the card runs here, one at a time.
  async #run(call, resetAfter) {
    this.busy = true;
    this.error = "";
    this.#changed();
    try {
      const answer = await call();
      this.settings = answer?.chatgpt_work ?? null;
      if (resetAfter) this.#reset();
    } catch (error) {
      this.error = errorText(error);
    }
    this.busy = false;
    this.#changed();
  }

  refresh() {
    return this.#run(() => commands.getFollowUpSettings(), false);
  }

  // The switch shows the stored state only: its caller puts it back at once and it follows
  // the answer.
  toggle(wanted) {
    if (this.busy) return Promise.resolve();
    return this.#run(() => commands.saveChatgptWorkFollowUps(Boolean(wanted), null, null), false);
  }

  saveConnection() {
    if (this.busy) return Promise.resolve();
    const enabled = this.settings?.configured ? Boolean(this.settings.enabled) : true;
    const token = this.tokenInput.trim();
    return this.#run(() => commands.saveChatgptWorkFollowUps(enabled, this.relayOrigin, token), true);
  }

  forget() {
    if (this.busy) return Promise.resolve();
    return this.#run(async () => {
      try {
        return await commands.forgetChatgptWorkFollowUps();
      } catch (error) {
        // Show what is stored now (sharing may be off while the connection stayed).
        try {
          this.settings = (await commands.getFollowUpSettings())?.chatgpt_work ?? this.settings;
        } catch {
          // The forget failure is the one to show.
        }
        throw error;
      }
    }, true);
  }

  goToStep(n) {
    this.error = "";
    this.notice = "";
    this.step = n;
    this.#changed();
    this.#focus("step");
  }

  cancelSetup() {
    this.#reset();
    this.#changed();
  }

  #reset() {
    this.step = 0;
    this.relayInput = this.relayOrigin = this.tokenInput = this.notice = this.error = "";
    this.#focus("title");
  }

  // Step 1's "Continue", after the form's own checks: nothing is sent to the core here.
  continueSetup() {
    const origin = relayOriginOf(this.relayInput);
    if (!origin) {
      this.error = RELAY_REFUSED;
      this.#changed();
      return;
    }
    this.relayOrigin = origin;
    if (!isPublishToken(this.tokenInput)) {
      this.error = TOKEN_REFUSED;
      this.#changed();
      return;
    }
    this.goToStep(2);
  }

  async copy(what) {
    const plugin = what === "plugin";
    this.noticeAt = plugin ? "plugin" : "message";
    try {
      await copyText(plugin ? this.pluginAddress : setupMessage);
      this.notice = plugin ? "Plugin address copied." : "Setup message copied.";
    } catch {
      this.notice = COPY_FAILED;
    }
    this.#changed();
  }

  async openChatgpt(page) {
    try {
      await openUrl(page === "plugins" ? outsidePages.chatgptPlugins : outsidePages.chatgptStart);
    } catch {
      this.error = BROWSER_FAILED;
      this.#changed();
    }
  }
}

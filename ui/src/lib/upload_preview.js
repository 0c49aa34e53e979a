// The review around an API summary: ask the core for the upload plan, show it, and on approval
// hand its review token to the summary request, so the core sends only what was reviewed.
import * as client from "./client.js";
import { errorText } from "./prompt_text.js";
import { flushPendingSaves } from "./stores/pending.js";

export class PreviewCycle {
  preview = null;
  previewFor = "";
  preparing = false;
  sending = false;
  #current;
  #onState;
  #onSummaryError;
  #clearError;
  #reload;

  // current(): the meeting on screen. onSummaryError(sessionId, text): null clears it.
  // clearError(): clears the detail's error line. reload(sessionId): after a sent summary.
  constructor({ current, onState = () => {}, onSummaryError = () => {}, clearError = () => {}, reload = () => {} }) {
    this.#current = current;
    this.#onState = onState;
    this.#onSummaryError = onSummaryError;
    this.#clearError = clearError;
    this.#reload = reload;
  }

  // The plan to show: only one made for the meeting on screen.
  get shown() {
    return this.preview && this.previewFor === this.#current() ? this.preview : null;
  }

  drop() {
    if (!this.preview) return;
    this.preview = null;
    this.previewFor = "";
    this.#onState(this);
  }

  async prepare() {
    const sessionId = this.#current();
    this.#onSummaryError(sessionId, null);
    this.#clearError();
    this.preparing = true;
    this.preview = null;
    this.previewFor = "";
    this.#onState(this);
    try {
      await flushPendingSaves();
      const plan = await client.previewCloudSummary(sessionId);
      if (this.#current() === sessionId) {
        this.preview = plan;
        this.previewFor = sessionId;
      }
    } catch (failure) {
      this.#onSummaryError(sessionId, errorText(failure));
    } finally {
      this.preparing = false;
      this.#onState(this);
    }
  }

  async confirm() {
    const sessionId = this.#current();
    const plan = this.shown;
    if (!plan || this.sending) return;
    const reviewToken = plan.review_token;
    this.sending = true;
    this.#clearError();
    this.preview = null;
    this.previewFor = "";
    this.#onState(this);
    try {
      await flushPendingSaves();
      await client.regenerateSummary(sessionId, reviewToken);
      if (this.#current() === sessionId) await this.#reload(sessionId);
    } catch (failure) {
      this.#onSummaryError(sessionId, errorText(failure));
    } finally {
      this.sending = false;
      this.#onState(this);
    }
  }
}

// A meeting's cloud-summary controls: what may be sent to an AI provider for it, and the texts
// of the form and of the upload review. Every control saves at once; each save carries the
// revision it was loaded with, so a change made elsewhere is never overwritten silently.
import * as client from "./client.js";
import { formatCount } from "./format.js";
import { errorText } from "./prompt_text.js";

const TOKEN_STEPS = [1000, 2000, 4000, 6000];
const REQUEST_STEPS = [1, 4, 8, 16, 32, 64];
export const APP_REQUEST_LIMIT = 64;

const grouped = (n) => formatCount(n ?? 0);
const plural = (count, one, many) => (count === 1 ? one : many);

// The fixed steps plus the stored value when it is none of them, ascending, without duplicates.
function choices(steps, stored) {
  const values = new Set(steps);
  if (Number.isInteger(stored)) values.add(stored);
  return [...values].sort((a, b) => a - b);
}

export const tokenChoices = (stored) =>
  choices(TOKEN_STEPS, stored).map((value) => ({
    value,
    text: grouped(value),
    label: `${grouped(value)} output tokens`,
    pressed: value === stored,
  }));

export const requestChoices = (stored) =>
  choices(REQUEST_STEPS, stored).map((value) => ({
    value,
    text: grouped(value),
    label: `Allow up to ${grouped(value)} ${plural(value, "summary request", "summary requests")}`,
    pressed: value === stored,
  }));

export const MODES = [
  { value: "manual", label: "Ask before sending" },
  { value: "automatic", label: "Automatic after recording" },
  { value: "local_only", label: "Local only · block AI summaries" },
];

export function headingStatus(controls, saving, automaticSummaries) {
  if (saving) return "Saving…";
  if (controls?.mode === "local_only") return "AI blocked";
  if (controls?.mode === "automatic" && automaticSummaries) return "Automatic summary";
  return "Review before sending";
}

export function modeLine(mode, automaticSummaries, words) {
  if (mode === "local_only") return "AI summary requests are blocked for this meeting. Existing summaries remain available.";
  if (mode === "automatic") {
    const first = automaticSummaries
      ? "After this recording finishes, its transcript and selected notes may be sent to your configured AI provider and model without another prompt."
      : "Automatic summaries are off in Settings, so this meeting will not send automatically.";
    return `${first} Re-transcribing saved audio never requests another automatic summary.`;
  }
  return `Your transcript stays on ${words.thisComputer} until you review and confirm an AI summary request.`;
}

// The figures of the upload review, each already worded.
export function reviewFigures(preview) {
  const requests = Number(preview.request_count ?? 0);
  const passages = Number(preview.passage_count ?? 0);
  const kilobytes = Number(preview.input_bytes ?? 0) / 1024;
  const size = `${formatCount(kilobytes, { minimumFractionDigits: 1, maximumFractionDigits: 1 })} KB`;
  let limitWarning = "";
  if (!preview.within_request_limit) {
    limitWarning =
      requests > APP_REQUEST_LIMIT
        ? `This meeting needs ${grouped(requests)} requests, above the app limit of 64. Try excluding notes to reduce the count. No request will be sent.`
        : `This meeting needs ${grouped(requests)} requests, above its limit of ${grouped(preview.max_requests)}. Increase the meeting’s request limit above to summarize the entire transcript. No request will be sent at this limit.`;
  }
  return {
    heading: `Review before sending to ${preview.provider}`,
    destination: `Destination: ${preview.destination}`,
    model: preview.model,
    size,
    notes: `${grouped(preview.notes_characters)} characters per request`,
    parts: `${grouped(passages)} ${plural(passages, "passage", "passages")} across ${grouped(requests)} ${plural(requests, "part", "parts")}`,
    requests: `${grouped(requests)} ${plural(requests, "request", "requests")}`,
    limit: grouped(preview.max_requests),
    cap: `${grouped(preview.max_completion_tokens)} tokens per request`,
    allowance: `${grouped(preview.total_max_completion_tokens)} tokens`,
    notesWarning: preview.notes_limited
      ? "Selected notes exceed 8,000 characters. Only their first 8,000 characters are included; the entire transcript is still covered."
      : "",
    limitWarning,
    send: `Send ${grouped(requests)} ${plural(requests, "request", "requests")} to ${preview.provider}`,
    sendable: Boolean(preview.within_request_limit),
  };
}

// The form's state and its two operations. `onState` is told of every change of state;
// `onControls` (the component's `onChange`) gets null when a load or save starts and the
// record once one is loaded or saved.
export class CloudControlsModel {
  sessionId = "";
  controls = null;
  loading = true;
  saving = false;
  error = "";
  automaticSummaries = false;
  #loadNumber = 0;
  // The meeting the shown controls belong to: a save never sends one meeting's values for another.
  #controlsFor = "";
  #onState;
  #onControls;

  constructor({ onState = () => {}, onControls = () => {} } = {}) {
    this.#onState = onState;
    this.#onControls = onControls;
  }

  // The form: shown only with controls of the meeting on screen and no load running.
  get formShown() {
    return !this.loading && this.controls !== null && this.#controlsFor === this.sessionId;
  }

  async load(sessionId = this.sessionId) {
    if (sessionId !== this.sessionId) {
      // Another meeting: nothing of the previous one may stay on screen or be saved onto it.
      this.sessionId = sessionId;
      this.controls = null;
      this.#controlsFor = "";
      this.error = "";
      this.saving = false;
    }
    this.#loadNumber += 1;
    const mine = this.#loadNumber;
    this.loading = true;
    this.#onState(this);
    this.#onControls(null);
    try {
      const [controls, settings] = await Promise.all([
        client.getMeetingCloudControls(sessionId),
        client.getSettings(),
      ]);
      if (mine !== this.#loadNumber || sessionId !== this.sessionId) return;
      this.controls = controls;
      this.#controlsFor = sessionId;
      this.automaticSummaries = Boolean(settings?.automatic_summaries);
      this.#onControls(controls);
    } catch (failure) {
      if (mine === this.#loadNumber && sessionId === this.sessionId) this.error = errorText(failure);
    } finally {
      if (mine === this.#loadNumber) {
        this.loading = false;
        this.#onState(this);
      }
    }
  }

  async save(field, value) {
    if (!this.formShown || this.saving) return;
    const sessionId = this.sessionId;
    const mine = this.#loadNumber;
    this.saving = true;
    this.error = "";
    this.#onState(this);
    this.#onControls(null);
    try {
      const saved = await client.saveMeetingCloudControls(sessionId, { ...this.controls, [field]: value });
      if (sessionId !== this.sessionId || mine !== this.#loadNumber) return;
      this.controls = saved;
      this.#onControls(saved);
    } catch (failure) {
      if (sessionId !== this.sessionId || mine !== this.#loadNumber) return;
      this.error = errorText(failure);
      // The stored values replace the attempted change; the error stays shown.
      this.saving = false;
      await this.load(sessionId);
    } finally {
      if (sessionId === this.sessionId) {
        this.saving = false;
        this.#onState(this);
      }
    }
  }
}

// The "Recording storage" list: the stored recording audio, twenty rows at a time, reloaded
// after the retention clean-up removed some.
import * as client from "./settings_client.js";
import { errorText } from "./prompt_text.js";
import { confirmDialog, listen } from "./shell.js";

export const PAGE_SIZE = 20;
export const PURGE_SETTLE_MS = 150;

// Decimal units: 1,500,000,000 gives "1.5 GB", 1,499 gives "1 KB".
export function formatStorageSize(bytes) {
  const value = Number(bytes) || 0;
  if (value >= 1e9) return `${(value / 1e9).toFixed(1)} GB`;
  if (value >= 1e6) return `${(value / 1e6).toFixed(1)} MB`;
  if (value >= 1e3) return `${Math.round(value / 1e3)} KB`;
  return `${value} B`;
}

const localDate = (date) => (Number.isNaN(date.getTime()) ? "" : date.toLocaleDateString());

export function storageStatusText(entry) {
  if (entry.status === "recording" || entry.status === "processing") return "In use";
  if (!entry.has_transcript) return "Saved for transcript recovery";
  if (entry.expires_at == null) return "Older audio with no automatic expiry";
  return `Scheduled to expire ${localDate(new Date(entry.expires_at * 1000))}`;
}

export function storageLine(entry) {
  return `${localDate(new Date(entry.started_at))} · ${formatStorageSize(entry.bytes)} · ${storageStatusText(entry)}`;
}

export function removeQuestion(entry) {
  const kept = `Remove the audio for “${entry.title}”? Any saved transcript, notes, and summary will be kept.`;
  return entry.has_transcript ? kept : `${kept} You’ll lose the ability to recover a transcript from this recording.`;
}

export function storageTotals(entries) {
  let all = 0;
  let unscheduled = 0;
  for (const entry of entries) {
    const bytes = Number(entry.bytes) || 0;
    all += bytes;
    if (entry.expires_at == null) unscheduled += bytes;
  }
  return { all, unscheduled };
}

export class RecordingStorageModel {
  entries = [];
  loading = true;
  removing = "";
  error = "";
  shown = PAGE_SIZE;

  #onChange;
  #confirm;
  #timers;
  #sequence = 0;
  #purgeTimer = null;
  #unsubscribe = null;
  #gone = false;

  // `timers` ({set, clear}) lets tests run the 150 ms wait without real time. `confirm` asks in
  // the application's own message box, which a meeting prompt waits behind.
  constructor({ onChange = () => {}, confirm = confirmDialog, timers = null } = {}) {
    this.#onChange = onChange;
    this.#confirm = confirm;
    this.#timers = timers ?? { set: (fn, ms) => setTimeout(fn, ms), clear: (id) => clearTimeout(id) };
  }

  #changed() {
    if (!this.#gone) this.#onChange(this);
  }

  async start() {
    const loaded = this.load();
    const stop = await listen("recording-audio-purged", () => this.#purged());
    if (this.#gone) stop();
    else this.#unsubscribe = stop;
    await loaded;
  }

  // A burst of clean-ups reloads once, 150 ms after its last event.
  #purged() {
    if (this.#gone) return;
    if (this.#purgeTimer !== null) this.#timers.clear(this.#purgeTimer);
    this.#purgeTimer = this.#timers.set(() => {
      this.#purgeTimer = null;
      this.load();
    }, PURGE_SETTLE_MS);
  }

  dispose() {
    this.#gone = true;
    if (this.#purgeTimer !== null) this.#timers.clear(this.#purgeTimer);
    this.#purgeTimer = null;
    this.#unsubscribe?.();
    this.#unsubscribe = null;
  }

  // Only the newest load's answer, failure and end count.
  async load() {
    const mine = ++this.#sequence;
    this.loading = true;
    this.error = "";
    this.#changed();
    let entries = null;
    let failure = "";
    try {
      entries = await client.getRecordingStorage();
    } catch (error) {
      failure = errorText(error);
    }
    if (mine !== this.#sequence || this.#gone) return;
    if (entries !== null) this.entries = Array.isArray(entries) ? entries : [];
    this.error = failure;
    this.loading = false;
    this.#changed();
  }

  get visible() {
    return this.entries.slice(0, this.shown);
  }

  get hasMore() {
    return this.entries.length > this.shown;
  }

  showMore() {
    this.shown += PAGE_SIZE;
    this.#changed();
  }

  canRemove(entry) {
    return !this.removing && entry.status !== "recording" && entry.status !== "processing";
  }

  async remove(entry) {
    if (!this.canRemove(entry)) return;
    if (!(await this.#confirm(removeQuestion(entry)))) return;
    if (this.#gone || !this.canRemove(entry)) return;
    this.removing = entry.session_id;
    this.error = "";
    this.#changed();
    try {
      await client.removeRecordingAudio(entry.session_id);
      this.entries = this.entries.filter((e) => e.session_id !== entry.session_id);
    } catch (error) {
      this.error = errorText(error);
    }
    this.removing = "";
    this.#changed();
  }
}

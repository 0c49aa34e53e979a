// The meeting detail's behaviour, apart from its markup: the numbered load, the route between
// the provider API and the user's assistant, the upload preview cycle, the summary editor with
// its local draft, re-transcription and its audio window, copying, and where a citation leads.
// One instance serves one meeting for the life of one detail; every answer that arrives after
// `destroy` is dropped.
import { isolatedText } from "./bidi.js";
import * as client from "./client.js";
import { errorKind, KINDS } from "./core_error.js";
import { eventStatus } from "./meeting_events.js";
import { asSentence, errorText, payloadSessionId } from "./prompt_text.js";
import { readLocalDraft, summaryDraftKey, writeLocalDraft } from "./stores/drafts.js";
import { flushPendingSaves } from "./stores/pending.js";
import { RefusalRetry, STORE_RETRY_DELAYS_MS } from "./store_refusal.js";

// setTimeout keeps its delay in a signed 32-bit number; a longer one would fire at once.
export const MAX_TIMER_MS = 2_147_483_647;
export const COPIED_MS = 2000;
export const DRAFT_STORAGE_TEXT = "Local recovery storage is unavailable. Keep this editor open until the summary saves.";
export const MISSING_SOURCE_TEXT = "This source passage is no longer available.";
export const RETRY_STAGE = "Transcribing saved audio…";

export const DETAIL_EVENTS = [
  "transcript-updated",
  "transcription-started",
  "transcription-complete",
  "transcription-error",
  "recording-audio-purged",
  "processing-stage",
  "live-status",
  "summary-error",
  "summary-complete",
  "summary-started",
  "summary-progress",
  "assistant-summary-canceled",
  "recording-save-status",
];

// Which summary controls a meeting gets. The API route needs the API-key method and either a
// custom endpoint or a stored key without error; it is preferred only when no assistant is
// ready. A failed settings read is the caller's; the other two reads count as "nothing".
export async function chooseSummaryRoute() {
  const settings = await client.getSettings();
  const ai = settings?.ai ?? {};
  const assistantClient = ai.assistant_client || "chatgpt";
  let apiAvailable = false;
  if (ai.summary_method === "api_key") {
    if (ai.provider === "custom") apiAvailable = true;
    else {
      try {
        const status = await client.getAiCredentialStatus();
        apiAvailable = status?.configured === true && !status?.error;
      } catch {
        apiAvailable = false;
      }
    }
  }
  let runtimes = null;
  if (apiAvailable) {
    try {
      runtimes = await client.getAssistantRuntimes();
    } catch {
      runtimes = null;
    }
  }
  const noneReady = Array.isArray(runtimes) && !runtimes.some((r) => r?.ready);
  return { assistantClient, apiAvailable, runtimes, route: apiAvailable && noneReady ? "api" : "assistant" };
}

export const viewActionItemsLabel = (count) => `View ${count} action ${count === 1 ? "item" : "items"}`;

export function provenance(summary) {
  const model = summary?.model_used ?? "";
  const name = isolatedText(model);
  return model.endsWith("(pasted)") ? `Saved from ${name}.` : `Generated with ${name}.`;
}

export class MeetingDetailModel {
  #id;
  #onSummaryError;
  #now;
  #loadNumber = 0;
  #gone = false;
  #audioTimer = null;
  #copiedTimer = null;
  #summaryRetry;
  // Whether the editor's text is in a local draft now (its last write went through).
  #draftWritten = false;

  session = $state(null);
  summary = $state(null);
  segments = $state.raw([]);
  versions = $state.raw([]);
  citationSource = $state(null);
  loading = $state(true);
  processing = $state(false);
  summaryRunning = $state(false);
  stage = $state("");
  notice = $state("");
  // The notice says the speaker models are missing: the detail offers their setting.
  speakerHint = $state(false);
  // Why the end of the recording is not stored yet; empty once it is.
  unsaved = $state("");
  error = $state("");
  now = $state(0);
  openActionCount = $state(0);
  transcriptOpen = $state(false);
  highlightId = $state("");
  copied = $state(false);
  editingSummary = $state(false);
  editorText = $state("");
  editorSummaryId = $state("");
  editorExpectedDate = $state("");
  savingSummary = $state(false);
  cloudMode = $state(null);
  preview = $state.raw(null);
  previewSessionId = $state("");
  previewing = $state(false);
  regenerating = $state(false);
  summaryRoute = $state(null);
  apiAvailable = $state(false);
  assistantClient = $state("chatgpt");
  assistantRuntimes = $state.raw(null);

  // `onSummaryError(meetingId, text)` is the host's slot; `now` is the clock, in ms.
  constructor(
    sessionId,
    { onSummaryError = () => {}, now = () => Date.now(), retryDelaysMs = STORE_RETRY_DELAYS_MS } = {},
  ) {
    this.#id = sessionId;
    this.#onSummaryError = onSummaryError;
    this.#now = now;
    this.now = now();
    // A summary save the store refused as busy or full goes again by itself while the editor
    // stays open.
    this.#summaryRetry = new RefusalRetry(() => {
      if (!this.#gone && this.editingSummary) this.saveSummary();
    }, retryDelaysMs);
  }

  get sessionId() {
    return this.#id;
  }

  get audioExpiresAt() {
    const at = this.session?.audio_expires_at;
    return typeof at === "number" ? at : null;
  }

  get audioWindowEnded() {
    const at = this.audioExpiresAt;
    return at !== null && (!this.session?.audio_path || at * 1000 <= this.now);
  }

  get canRetranscribe() {
    return Boolean(this.session?.audio_path) && !this.audioWindowEnded;
  }

  get summaryBusy() {
    return this.processing || this.summaryRunning || this.regenerating || this.previewing || this.editingSummary;
  }

  get summaryDisabled() {
    return (
      this.summaryBusy ||
      this.cloudMode === null ||
      this.cloudMode === "local_only" ||
      !this.segments.some((s) => s.is_final)
    );
  }

  get shownPreview() {
    return this.preview && this.previewSessionId === this.#id ? this.preview : null;
  }

  start() {
    this.loadDetail(true);
    this.chooseRoute();
  }

  // The detail is left: its timers end and its answers go, so that nothing still holding the
  // model (a late answer, an event on its way) keeps a meeting's transcript alive.
  destroy() {
    this.#gone = true;
    clearTimeout(this.#audioTimer);
    clearTimeout(this.#copiedTimer);
    this.#summaryRetry.cancel();
    this.segments = [];
    this.versions = [];
    this.citationSource = null;
    this.preview = null;
  }

  async loadDetail(reset) {
    this.#loadNumber += 1;
    const mine = this.#loadNumber;
    if (reset) {
      this.loading = true;
      this.notice = "";
      this.speakerHint = false;
      this.error = "";
      this.stage = "";
      this.editingSummary = false;
      this.editorText = "";
      this.editorSummaryId = "";
      this.editorExpectedDate = "";
    }
    const hadSegments = this.segments.length > 0;
    const id = this.#id;
    try {
      const [session, summary, transcript, items, versions, state] = await Promise.all([
        client.getSession(id),
        client.getSummary(id),
        client.getTranscript(id),
        client.getActionItems(id, null),
        client.getTranscriptVersions(id),
        client.getRecordingState(),
      ]);
      if (this.#gone || mine !== this.#loadNumber) return;
      const segments = Array.isArray(transcript) ? transcript : [];
      if ((reset || !hadSegments) && !summary && segments.length > 0) this.transcriptOpen = true;
      this.session = session;
      this.summary = summary;
      this.segments = segments;
      this.versions = Array.isArray(versions) ? versions : [];
      this.openActionCount = Array.isArray(items) ? items.filter((item) => !item.archived).length : 0;
      this.now = this.#now();
      this.processing = Array.isArray(state?.busySessionIds) && state.busySessionIds.includes(id);
      if (Array.isArray(state?.pendingEnds)) {
        const pending = state.pendingEnds.find((entry) => entry?.sessionId === id);
        this.unsaved = pending ? String(pending.message ?? "") : "";
      }
      this.summaryRunning = Array.isArray(state?.summarySessionIds) && state.summarySessionIds.includes(id);
      this.#armAudioTimer();
    } catch (failure) {
      if (!this.#gone) this.error = errorText(failure);
    } finally {
      if (!this.#gone && mine === this.#loadNumber) this.loading = false;
    }
  }

  async chooseRoute() {
    this.summaryRoute = null;
    this.apiAvailable = false;
    this.assistantRuntimes = null;
    try {
      const chosen = await chooseSummaryRoute();
      if (this.#gone) return;
      this.assistantClient = chosen.assistantClient;
      this.assistantRuntimes = chosen.runtimes;
      this.apiAvailable = chosen.apiAvailable;
      this.summaryRoute = chosen.route;
    } catch (failure) {
      if (!this.#gone) this.error = errorText(failure);
    }
  }

  // An event of the core; those of other meetings change nothing.
  onEvent(event, payload) {
    if (this.#gone || payloadSessionId(payload) !== this.#id) return;
    if (event === "summary-progress" || event === "summary-started") this.summaryRunning = true;
    if (event === "summary-error" || event === "summary-complete" || event === "assistant-summary-canceled")
      this.summaryRunning = false;
    if (event === "recording-save-status") {
      this.unsaved = payload.saved === true ? "" : String(payload.message ?? "");
      this.loadDetail(false);
      return;
    }
    if (event === "transcription-started") {
      this.error = "";
      this.notice = "";
      this.speakerHint = false;
    }
    const status = eventStatus(event, payload);
    if (status.stage) this.stage = status.stage;
    // The summary error belongs to the host's slot. A failed transcription's text is the
    // meeting's stored error, which the reload shows in the attention box; repeating it as an
    // alert would show it twice.
    if (status.error && event !== "summary-error" && event !== "transcription-error") this.error = status.error;
    if (status.notice) {
      this.notice = status.notice;
      this.speakerHint = status.speakerHint;
    }
    this.loadDetail(false);
  }

  switchRoute() {
    if (this.summaryBusy || this.summaryRoute === null) return;
    this.summaryRoute = this.summaryRoute === "assistant" ? "api" : "assistant";
    this.dropPreview();
    this.#onSummaryError(this.#id, "");
    this.stage = "";
  }

  dropPreview() {
    this.preview = null;
    this.previewSessionId = "";
  }

  // What CloudControls reports: its record, or none while it loads or saves.
  onCloudControls(controls) {
    this.cloudMode = controls?.mode ?? null;
    this.dropPreview();
  }

  async retranscribe() {
    this.error = "";
    try {
      await flushPendingSaves();
      if (this.#gone) return;
      await client.retryTranscription(this.#id);
      if (this.#gone) return;
      this.processing = true;
      this.stage = RETRY_STAGE;
      this.loadDetail(false);
    } catch (failure) {
      if (!this.#gone) this.error = errorText(failure);
    }
  }

  async prepareSummary() {
    if (this.summaryDisabled) return;
    const id = this.#id;
    this.#onSummaryError(id, "");
    this.error = "";
    this.previewing = true;
    this.dropPreview();
    try {
      await flushPendingSaves();
      if (this.#gone) return;
      const preview = await client.previewCloudSummary(id);
      if (this.#gone) return;
      this.preview = preview;
      this.previewSessionId = id;
    } catch (failure) {
      if (!this.#gone) this.#onSummaryError(id, errorText(failure));
    } finally {
      if (!this.#gone) this.previewing = false;
    }
  }

  async confirmSummary() {
    const preview = this.shownPreview;
    if (!preview) return;
    const id = this.#id;
    const token = preview.review_token;
    this.regenerating = true;
    this.error = "";
    this.dropPreview();
    try {
      await flushPendingSaves();
      if (this.#gone) return;
      await client.regenerateSummary(id, token);
      if (!this.#gone) this.loadDetail(false);
    } catch (failure) {
      if (!this.#gone) this.#onSummaryError(id, errorText(failure));
    } finally {
      if (!this.#gone) this.regenerating = false;
    }
  }

  openEditor() {
    if (!this.summary && this.summaryRoute !== "assistant") return;
    this.editorSummaryId = this.summary?.id ?? "";
    this.editorExpectedDate = this.summary?.created_at ?? "";
    this.editorText = this.summary?.content ?? "";
    this.editingSummary = true;
    try {
      const draft = readLocalDraft(this.#id, summaryDraftKey(this.#id));
      if (draft && typeof draft.content === "string") {
        this.editorText = draft.content;
        this.editorExpectedDate = typeof draft.created_at === "string" ? draft.created_at : "";
        this.editorSummaryId = typeof draft.id === "string" ? draft.id : "";
      }
    } catch {
      // A draft that cannot be read is no draft.
    }
  }

  closeEditor() {
    this.#summaryRetry.reset();
    this.editingSummary = false;
  }

  setEditorText(text) {
    if (!this.editingSummary || text === this.editorText) return;
    this.#summaryRetry.reset();
    this.editorText = text;
    this.#writeDraft();
  }

  async saveSummary() {
    if (this.savingSummary || !this.editorText.trim()) return;
    const id = this.#id;
    this.savingSummary = true;
    this.error = "";
    try {
      let saved;
      if (this.editorSummaryId) {
        // The core compares the text it is sent: an empty date (a draft kept before the summary
        // had one) is refused with its own sentence, where null would be an argument error.
        saved = await client.saveEditedSummary(id, this.editorSummaryId, this.editorText, this.editorExpectedDate);
      } else {
        saved = await client.saveAssistantSummary(id, this.editorText, this.assistantClient, this.editorExpectedDate || null);
      }
      try {
        localStorage.removeItem(summaryDraftKey(id));
      } catch {
        // The draft only matters until the save; a leftover one is replaced on the next edit.
      }
      this.#summaryRetry.saved();
      if (!this.#gone) {
        this.summary = saved;
        this.editingSummary = false;
      }
    } catch (failure) {
      if (!this.#gone) {
        this.error = `${asSentence(errorText(failure))}${this.#keptText(failure)}`;
        this.#summaryRetry.refused(failure);
      }
    } finally {
      if (!this.#gone) this.savingSummary = false;
    }
  }

  async copySummary(writeText = (text) => navigator.clipboard.writeText(text)) {
    try {
      await writeText(this.summary?.content ?? "");
      if (this.#gone) return;
      this.copied = true;
      clearTimeout(this.#copiedTimer);
      this.#copiedTimer = setTimeout(() => (this.copied = false), COPIED_MS);
    } catch (failure) {
      if (!this.#gone) this.error = errorText(failure);
    }
  }

  // Where a "#segment-<id>" citation leads: "current" when the loaded transcript holds the
  // passage (the list opens and highlights it; the caller scrolls once the view has updated),
  // "earlier" when only a stored version does (the source panel opens), or "missing".
  async followCitation(segmentId) {
    if (this.segments.some((s) => s.id === segmentId)) {
      this.citationSource = null;
      this.transcriptOpen = true;
      this.highlightId = segmentId;
      return "current";
    }
    try {
      const source = await client.getCitationSource(this.#id, segmentId);
      if (this.#gone) return "gone";
      if (source) {
        this.citationSource = source;
        return "earlier";
      }
      this.error = MISSING_SOURCE_TEXT;
      return "missing";
    } catch (failure) {
      if (!this.#gone) this.error = errorText(failure);
      return "failed";
    }
  }

  async restoreVersion(version) {
    this.error = "";
    try {
      await client.restoreTranscriptVersion(this.#id, version.id);
      if (this.#gone) return;
      await this.loadDetail(false);
      this.transcriptOpen = true;
    } catch (failure) {
      if (!this.#gone) this.error = errorText(failure);
    }
  }

  #writeDraft() {
    if (!this.editingSummary) return;
    try {
      writeLocalDraft(this.#id, summaryDraftKey(this.#id), {
        id: this.editorSummaryId,
        created_at: this.editorExpectedDate,
        content: this.editorText,
      });
      this.#draftWritten = true;
    } catch {
      this.#draftWritten = false;
      this.error = DRAFT_STORAGE_TEXT;
    }
  }

  // Where a refused summary is kept, said only where it is: on a full disk the local draft is
  // not (it lives on that disk), but the core keeps the text until the store takes it.
  #keptText(failure) {
    if (errorKind(failure) === KINDS.storeFull) return " Quorla keeps it and saves it by itself once the disk has space.";
    return this.#draftWritten ? " Your draft is retained." : "";
  }

  // Ends the re-transcription offer when the audio window closes, without a reload. Long
  // waits are cut into timers of at most MAX_TIMER_MS, each re-armed when it fires.
  #armAudioTimer() {
    clearTimeout(this.#audioTimer);
    this.#audioTimer = null;
    const at = this.audioExpiresAt;
    if (this.#gone || at === null || this.audioWindowEnded) return;
    const delay = Math.min(at * 1000 - this.now, MAX_TIMER_MS);
    this.#audioTimer = setTimeout(() => {
      this.#audioTimer = null;
      this.now = this.#now();
      this.#armAudioTimer();
    }, delay);
  }
}

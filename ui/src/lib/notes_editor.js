// The notes editor's behaviour, apart from its markup: loading, the local draft, the delayed
// auto-save, the save chain and the draft conflict. One instance serves one meeting for the
// life of one editor.
import { get } from "svelte/store";
import { getSession, saveMeetingNotes } from "./client.js";
import { errorKind, KINDS } from "./core_error.js";
import { errorText } from "./prompt_text.js";
import { readNotesDraft, settleNotesDraft, writeNotesDraft } from "./stores/drafts.js";
import { keptEdits } from "./stores/kept_edits.js";
import { reportKeptNowhere } from "./stores/kept_nowhere.js";
import { registerPendingSave } from "./stores/pending.js";
import { RefusalRetry, STORE_RETRY_DELAYS_MS } from "./store_refusal.js";

export const AUTOSAVE_DELAY_MS = 650;
export const CONFLICT_TEXT = "Resolve the notes draft conflict before generating a summary.";
export const STORAGE_FULL_TEXT = "Local recovery storage is full. Keep this editor open until the notes save.";
export const DRAFT_RETAINED_TEXT = "Your local draft is retained.";
// The local draft lives in the data folder too: on a full disk it is not kept either.
export const NOT_SAVED_ANYWHERE_TEXT =
  "These notes are not saved yet, not even as a local draft: keep Quorla open and they are saved by themselves.";

export class NotesEditorModel {
  #sessionId;
  #delayMs;
  #onChange;
  #timer = null;
  #pending = null;
  #unregister = null;
  #gone = false;
  #retry;
  // The last save was refused for a full disk, where the local draft is kept too.
  #diskFull = false;

  text = "";
  savedText = "";
  revision = 0;
  loaded = false;
  saving = false;
  error = "";
  storageFull = false;
  conflictDraft = null;

  constructor(
    sessionId,
    { onChange = () => {}, delayMs = AUTOSAVE_DELAY_MS, retryDelaysMs = STORE_RETRY_DELAYS_MS } = {},
  ) {
    this.#sessionId = sessionId;
    this.#onChange = onChange;
    this.#delayMs = delayMs;
    // A save the store refused as busy or full goes again by itself; other refusals wait for
    // the user.
    this.#retry = new RefusalRetry(() => {
      if (!this.#gone) this.flush().catch(() => {});
    }, retryDelaysMs);
  }

  // One state, one text: "Local draft" only while a local draft holds the typed text.
  get status() {
    if (this.saving) return "Saving…";
    if (this.loaded && this.text === this.savedText) return "Saved";
    return this.storageFull || this.#diskFull ? "Not saved yet" : "Local draft";
  }

  // What the error line says of the typed text: kept as a local draft, or kept nowhere yet.
  get draftText() {
    return this.storageFull || this.#diskFull ? NOT_SAVED_ANYWHERE_TEXT : DRAFT_RETAINED_TEXT;
  }

  // The typed text is in neither the store nor a local draft: quitting now would lose it.
  get keptNowhere() {
    return this.loaded && this.text !== this.savedText && (this.storageFull || this.#diskFull);
  }

  get canSave() {
    return this.loaded && !this.saving && this.text !== this.savedText && this.conflictDraft === null;
  }

  async start() {
    this.#unregister = registerPendingSave(() => this.flush());
    let meeting;
    try {
      meeting = await getSession(this.#sessionId);
      if (!meeting) throw "Meeting no longer exists";
    } catch (error) {
      if (this.#gone) return;
      this.error = errorText(error);
      this.#changed();
      return;
    }
    if (this.#gone) return;
    this.text = this.savedText = typeof meeting.notes === "string" ? meeting.notes : "";
    this.revision = Number.isInteger(meeting.notes_revision) ? meeting.notes_revision : 0;
    const draft = readNotesDraft(this.#sessionId);
    if (draft && draft.text !== this.savedText) {
      if (draft.revision === this.revision) this.text = draft.text;
      else this.conflictDraft = draft.text;
    }
    // Typed where no local draft could hold it (a full disk) and kept by the core since: shown
    // as typed, not as the stored notes that a further keystroke would save over it.
    const kept = get(keptEdits).edits.find((edit) => edit.sessionId === this.#sessionId && edit.field === "notes");
    if (!draft && typeof kept?.value === "string") this.text = kept.value;
    this.loaded = true;
    this.#changed();
    this.#autosave();
  }

  setText(text) {
    if (!this.loaded || this.conflictDraft !== null || text === this.text) return;
    this.#retry.reset();
    this.text = text;
    this.#changed();
    this.#autosave();
  }

  // Saves what is typed now; chains on a save in flight so saves never overtake each other.
  async flush() {
    if (!this.loaded) return;
    if (this.conflictDraft !== null) throw CONFLICT_TEXT;
    if (this.#pending) {
      await this.#pending;
      if (this.text !== this.savedText) await this.flush();
      return;
    }
    if (this.text === this.savedText) return;
    this.#pending = this.#save(this.text);
    return this.#pending;
  }

  useLocalDraft() {
    if (this.conflictDraft === null) return;
    this.text = this.conflictDraft;
    this.conflictDraft = null;
    this.#changed();
    this.#autosave();
  }

  keepSavedNotes() {
    if (this.conflictDraft === null) return;
    settleNotesDraft(this.#sessionId, this.conflictDraft, this.revision);
    this.conflictDraft = null;
    this.#changed();
    this.#autosave();
  }

  // Leaving the meeting saves what was typed since the last auto-save.
  destroy() {
    this.#gone = true;
    this.#unregister?.();
    this.#cancelTimer();
    this.#retry.cancel();
    reportKeptNowhere(this, false);
    if (this.loaded) this.flush().catch(() => {});
  }

  async #save(sent) {
    this.saving = true;
    this.error = "";
    this.#changed();
    let saved = false;
    try {
      const meeting = await saveMeetingNotes(this.#sessionId, sent, this.revision);
      this.revision = meeting.notes_revision;
      this.savedText = sent;
      settleNotesDraft(this.#sessionId, sent, this.revision);
      saved = true;
      this.#diskFull = false;
      this.#retry.saved();
    } catch (error) {
      this.error = errorText(error);
      this.#diskFull = errorKind(error) === KINDS.storeFull;
      if (!this.#gone) this.#retry.refused(error);
      throw error;
    } finally {
      this.saving = false;
      this.#pending = null;
      this.#changed();
      // Only a change of the saved text starts another cycle: a refused save is not retried
      // until the user types again, unless the store was busy or full.
      if (saved && !this.#gone) this.#autosave();
    }
  }

  #autosave() {
    this.#cancelTimer();
    if (this.#gone || !this.loaded || this.conflictDraft !== null || this.text === this.savedText) return;
    const full = !writeNotesDraft(this.#sessionId, { text: this.text, revision: this.revision });
    if (full !== this.storageFull) {
      this.storageFull = full;
      this.#changed();
    }
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.flush().catch(() => {});
    }, this.#delayMs);
  }

  #cancelTimer() {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #changed() {
    // A closed editor retries no more: its text is no longer waited for.
    reportKeptNowhere(this, !this.#gone && this.keptNowhere);
    this.#onChange(this);
  }
}

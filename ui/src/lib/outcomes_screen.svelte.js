// The outcomes screen's state and actions: the queue of drafts, the working copy with its
// recovery copy, the new-draft form, and the hand-offs. The screen draws it and binds its
// fields; nothing here touches the page.
import * as client from "./client.js";
import {
  DISCARD_QUESTION,
  calendarFileName,
  channelInfo,
  draftText,
  exportJson,
  jsonFileName,
  readRecovery,
  removeRecovery,
  taskText,
  visibleDrafts,
  withRecovered,
  writeRecovery,
} from "./outcomes.js";
import { words } from "./platform_words.js";
import { errorText } from "./prompt_text.js";
import { confirmDialog, copyText, saveDialog, writeTextFile } from "./shell.js";
import { isStoreRefusal } from "./store_refusal.js";
import { keptEdits } from "./stores/kept_edits.js";

export const REFRESH_MS = 15_000;

// The statuses only the user sets, each with its button's text and the text that takes it back.
export const STATUS_TOGGLES = [
  { status: "completed", label: "Mark complete", back: "Reopen draft" },
  { status: "discarded", label: "Archive draft", back: "Restore draft" },
];

// Whether two copies of a draft hold the same of what the user writes (the store's revision
// and times aside).
const EDITED_FIELDS = ["recipient", "subject", "body", "due_date", "status"];
const sameEdits = (a, b) => EDITED_FIELDS.every((field) => (a[field] ?? null) === (b[field] ?? null));

export class OutcomesModel {
  #props;
  #initialised = false;
  #closed = false;
  #timer = null;
  // The error shown is the refusal of a save the core keeps and retries: it goes when the store
  // takes the draft.
  #errorKept = false;
  #keptDrafts = 0;
  #stopKept = null;

  drafts = $state.raw([]);
  meetings = $state.raw([]);
  working = $state(null);
  baseline = $state("");
  filter = $state("all");
  busy = $state(false);
  error = $state("");
  notice = $state("");
  creating = $state(false);
  newMeeting = $state("");
  newChannel = $state("email");
  newTitle = $state("");
  conflict = $state.raw(null);

  dirty = $derived(this.working !== null && draftText(this.working) !== this.baseline);
  shown = $derived(visibleDrafts(this.drafts, this.filter));
  meeting = $derived(this.working ? this.meetings.find((m) => m.id === this.working.session_id) : null);
  blankSubject = $derived(!this.working || !String(this.working.subject ?? "").trim());
  channel = $derived(this.working ? channelInfo(this.working.channel) : null);

  // `props` is read live: {initialDraftId, onSelectDraft}.
  constructor(props) {
    this.#props = props;
  }

  mount() {
    this.#stopKept = keptEdits.subscribe((kept) => this.#onKeptEdits(kept));
    this.refresh(true);
    this.#timer = setInterval(() => this.refresh(), REFRESH_MS);
  }

  unmount() {
    this.#closed = true;
    clearInterval(this.#timer);
    this.#stopKept?.();
  }

  #setError(text, kept = false) {
    this.error = text;
    this.#errorKept = kept;
  }

  // Fewer drafts kept than before: one landed (or the store refused it for good, which the
  // core's list says), so the refusal on the screen is no longer true and the queue is read again.
  #onKeptEdits(kept) {
    const drafts = kept.edits.filter((edit) => edit.kind === "outcome-draft").length;
    const landed = drafts < this.#keptDrafts;
    this.#keptDrafts = drafts;
    if (landed && !this.#closed) this.keptDraftsLanded(kept.refused);
  }

  async keptDraftsLanded(refused = []) {
    if (this.#errorKept) {
      const field = this.working ? `outcome:${this.working.id}` : null;
      const gone = refused.find((edit) => edit.kind === "outcome-draft" && edit.field === field);
      this.#setError(gone?.message ?? "");
    }
    await this.refresh();
    if (this.#closed || !this.working || this.busy) return;
    // A working copy unchanged since, or holding just what landed, shows the draft as stored now
    // (with its new revision); one edited further stays as the user left it.
    const stored = this.drafts.find((d) => d.id === this.working.id);
    if (!stored) return;
    if (this.dirty && !sameEdits(this.#plain(), stored)) return;
    removeRecovery(this.#plain());
    this.#show(stored);
  }

  #plain() {
    return $state.snapshot(this.working);
  }

  #show(draft) {
    this.working = { ...draft };
    this.baseline = draftText(draft);
  }

  // Unsaved edits follow the working copy into local storage (the screen calls this whenever
  // the working copy changes).
  keepRecovery() {
    if (!this.dirty) return;
    try {
      writeRecovery(this.#plain());
    } catch {
      this.#setError("Recovery storage is full. Save this draft before leaving.");
    }
  }

  async refresh(first = false) {
    try {
      const [draftList, meetingList] = await Promise.all([client.getOutcomes(), client.getSessions()]);
      if (this.#closed) return;
      this.drafts = draftList ?? [];
      this.meetings = meetingList ?? [];
      if (first && !this.#initialised) {
        this.#initialised = true;
        const pick = this.drafts.find((d) => d.id === this.#props.initialDraftId) ?? this.drafts[0];
        if (pick) await this.select(pick);
      }
    } catch (failure) {
      if (!this.#closed) this.#setError(errorText(failure));
    }
  }

  // Leaving a dirty working copy needs the user's word; a yes drops its recovery copy.
  async #mayLeave() {
    if (!this.dirty) return true;
    if (!(await confirmDialog(DISCARD_QUESTION))) return false;
    removeRecovery(this.#plain());
    return true;
  }

  async select(draft) {
    if (this.busy) return;
    if (!(await this.#mayLeave())) return;
    this.#show(draft);
    this.notice = "";
    this.#setError("");
    this.creating = false;
    this.conflict = null;
    if (!this.#closed) this.#props.onSelectDraft?.(draft.id);
    const recovery = readRecovery(draft);
    if (recovery.apply) {
      this.working = withRecovered(this.#plain(), recovery.apply);
      this.notice = "Recovered your unsaved local edits. Review and save the draft.";
    } else if (recovery.conflict) {
      this.conflict = recovery.conflict;
    }
  }

  useRecovered() {
    this.working = withRecovered(this.#plain(), this.conflict);
    this.conflict = null;
  }

  keepSaved() {
    removeRecovery(this.#plain());
    this.conflict = null;
  }

  async startNew() {
    if (this.busy) return;
    if (!(await this.#mayLeave())) return;
    this.creating = true;
    this.working = null;
    this.baseline = "";
    this.conflict = null;
    this.newMeeting = this.meetings[0]?.id ?? "";
    this.notice = "";
    this.#setError("");
  }

  // Runs one action of the editor: busy while it runs, the last answer's lines cleared first
  // (the notice kept when `keepNotice`), a failure shown as the error line once `undo` has run.
  async #act(work, { keepNotice = false, undo = () => {} } = {}) {
    this.busy = true;
    this.#setError("");
    if (!keepNotice) this.notice = "";
    try {
      await work();
    } catch (failure) {
      undo();
      this.#setError(errorText(failure), isStoreRefusal(failure));
    } finally {
      this.busy = false;
    }
  }

  createDraft() {
    return this.#act(
      async () => {
        const created = await client.createOutcome({
          session_id: this.newMeeting,
          action_item_id: null,
          channel: this.newChannel,
          recipient: "",
          subject: this.newTitle,
          body: "",
          due_date: null,
          idempotency_key: null,
        });
        await this.refresh();
        this.#show(created);
        this.creating = false;
        this.newTitle = "";
      },
      { keepNotice: true },
    );
  }

  // Stores the working copy; on a refusal everything stays as it was, recovery copy included.
  async #save() {
    const sent = this.#plain();
    const saved = await client.saveOutcome(sent);
    removeRecovery(sent);
    this.#show(saved);
    this.drafts = this.drafts.map((d) => (d.id === saved.id ? saved : d));
    return saved;
  }

  saveDraft() {
    return this.#act(async () => {
      await this.#save();
      this.notice = `Draft saved on ${words.thisComputer}.`;
    });
  }

  changeStatus(next) {
    const before = this.working.status;
    this.working.status = next;
    return this.#act(
      async () => {
        await this.#save();
        this.notice = next === "completed" ? "Marked complete by you." : "Draft status updated.";
      },
      {
        undo: () => {
          this.working.status = before;
          if (draftText(this.working) === this.baseline) removeRecovery(this.#plain());
        },
      },
    );
  }

  handOff(exportOnly = false) {
    return this.#act(async () => {
      const draft = await this.#save();
      if (draft.channel === "email") {
        await client.openOutcomeEmail(draft);
        this.notice = "Draft opened in your email app. Review and send it there.";
      } else if (draft.channel === "calendar") {
        const text = await client.prepareCalendar(draft);
        const path = await saveDialog({
          defaultPath: calendarFileName(draft),
          filters: [{ name: "Calendar event", extensions: ["ics"] }],
        });
        if (!path) return;
        await writeTextFile(path, text);
        this.notice = "Calendar file saved.";
        if (!exportOnly) {
          await client.openOutcomeCalendar(path);
          this.notice = "Calendar file opened. Check the event in your calendar app.";
        }
      } else {
        await copyText(taskText(draft, this.meetings));
        this.notice = "Copied for handoff to your task tool. Delivery is not confirmed.";
      }
      this.#show(await client.saveOutcome({ ...draft, status: "prepared" }));
      await this.refresh();
    });
  }

  exportDraft() {
    return this.#act(
      async () => {
        const draft = await this.#save();
        const path = await saveDialog({ defaultPath: jsonFileName(draft), filters: [{ name: "JSON", extensions: ["json"] }] });
        if (path) {
          await writeTextFile(path, exportJson(draft));
          this.notice = "Draft exported for your automation tool.";
        }
      },
      { keepNotice: true },
    );
  }

  applySuggestion(suggestion) {
    if (!this.working || this.working.channel !== "email" || this.busy) return;
    this.working.subject = suggestion.subject;
    this.working.body = suggestion.body;
    this.notice = "AI draft added. Review and edit it before opening your email app.";
  }
}

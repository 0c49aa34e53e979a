// The outcomes screen's texts and files, the recovery copy of an edited draft, and the
// assistant-written email suggestion.
import * as client from "./client.js";
import { errorKind, KINDS } from "./core_error.js";
import { errorText } from "./prompt_text.js";
import { readLocalDraft, writeLocalDraft } from "./stores/drafts.js";

export const DRAFT_FIELDS = [
  "id",
  "session_id",
  "action_item_id",
  "channel",
  "recipient",
  "subject",
  "body",
  "due_date",
  "status",
  "revision",
  "created_at",
  "updated_at",
];

// The fields a recovery copy gives back to the working copy.
const RECOVERED_FIELDS = ["channel", "recipient", "subject", "body", "due_date"];

const STATUS_LABELS = { draft: "Draft", prepared: "Prepared", completed: "Completed", discarded: "Archived" };
export const statusLabel = (status) => STATUS_LABELS[status] ?? String(status ?? "");

export const CHANNELS = {
  email: { icon: "mail", option: "Email draft", newOption: "Email draft", subject: "Subject", handOff: "Open email draft" },
  calendar: {
    icon: "calendar",
    option: "Calendar event (all-day)",
    newOption: "Calendar event",
    subject: "Title",
    handOff: "Save and open calendar event",
  },
  task: { icon: "tasks", option: "Task / other tool", newOption: "Task / other tool", subject: "Title", handOff: "Copy task" },
};
export const channelInfo = (channel) => CHANNELS[channel] ?? CHANNELS.email;

export const FILTERS = [
  ["all", "All"],
  ["draft", "Drafts"],
  ["prepared", "Prepared"],
  ["completed", "Done"],
];

export const visibleDrafts = (drafts, filter) => (filter === "all" ? drafts : drafts.filter((d) => d.status === filter));

export const DISCARD_QUESTION = "Discard the unsaved changes to this draft?";

// The working copy as the baseline compares it.
export const draftText = (draft) => (draft ? JSON.stringify(draft) : "");

export const recoveryKey = (draftId) => `outcome-draft:${draftId}`;

export function writeRecovery(draft) {
  writeLocalDraft(draft.session_id, recoveryKey(draft.id), draft);
}

export function removeRecovery(draft) {
  try {
    localStorage.removeItem(recoveryKey(draft.id));
  } catch {
    // Nothing to keep: the copy is only a safety net.
  }
}

// What a stored recovery copy means for a freshly selected draft: {apply} for a copy of the
// same revision, {conflict} for one of another, or nothing.
export function readRecovery(draft) {
  try {
    const copy = readLocalDraft(draft.session_id, recoveryKey(draft.id));
    if (!copy || copy.id !== draft.id || copy.session_id !== draft.session_id) return {};
    return copy.revision === draft.revision ? { apply: copy } : { conflict: copy };
  } catch {
    return {};
  }
}

export function withRecovered(draft, copy) {
  const next = { ...draft };
  for (const field of RECOVERED_FIELDS) next[field] = copy[field];
  return next;
}

// The JSON file for automation tools: `version` 1, then the draft's twelve keys in order.
export function exportJson(draft) {
  const out = { version: 1 };
  for (const field of DRAFT_FIELDS) out[field] = draft[field];
  return JSON.stringify(out, null, 2);
}

export const jsonFileName = (draft) => `outcome-${draft.id.slice(0, 8)}.json`;
export const calendarFileName = (draft) => `follow-up-${draft.id.slice(0, 8)}.ics`;

export function taskText(draft, meetings) {
  const meeting = (meetings ?? []).find((m) => m.id === draft.session_id);
  const source = meeting?.title ? meeting.title : draft.session_id;
  return `# ${draft.subject}\n\n${draft.body}\n\nSource meeting: ${source}`;
}

export const clientLabel = (clientId) => (clientId === "claude" ? "Claude" : "ChatGPT");

// The suggestion panel of one saved email draft. Closing it cancels a request still running.
export class AssistantDraftModel {
  client = null;
  localOnly = false;
  suggestion = null;
  running = false;
  error = "";
  #closed = false;
  #draftId;
  #sessionId;
  #onChange;

  constructor({ draftId, sessionId, onChange = () => {} }) {
    this.#draftId = draftId;
    this.#sessionId = sessionId;
    this.#onChange = onChange;
  }

  #changed() {
    if (!this.#closed) this.#onChange(this);
  }

  async start() {
    try {
      const [settings, controls] = await Promise.all([
        client.getSettings(),
        client.getMeetingCloudControls(this.#sessionId),
      ]);
      if (this.#closed) return;
      this.client = settings?.ai?.assistant_client ?? "chatgpt";
      this.localOnly = controls?.mode === "local_only";
    } catch {
      if (this.#closed) return;
      this.error = "Could not load AI drafting settings.";
    }
    this.#changed();
  }

  async write(disabled) {
    if (!this.client || this.localOnly || this.running || disabled) return;
    this.running = true;
    this.error = "";
    this.#changed();
    try {
      const answer = await client.generateAssistantDraft(this.#draftId, this.client);
      if (!this.#closed) this.suggestion = answer;
    } catch (error) {
      if (!this.#closed && errorKind(error) !== KINDS.canceled) this.error = errorText(error);
    }
    this.running = false;
    this.#changed();
  }

  async cancel() {
    try {
      await client.cancelAssistantDraft(this.#draftId);
    } catch (error) {
      if (!this.#closed) {
        this.error = errorText(error);
        this.#changed();
      }
    }
  }

  use(disabled, onApply) {
    if (!this.suggestion || disabled) return;
    onApply(this.suggestion);
    this.suggestion = null;
    this.#changed();
  }

  discard() {
    this.suggestion = null;
    this.#changed();
  }

  close() {
    this.#closed = true;
    if (this.running) client.cancelAssistantDraft(this.#draftId).catch(() => {});
  }
}

// The "Default apps" choices: the email and calendar apps that receive hand-offs.
export class DefaultAppsModel {
  options = null;
  saving = false;
  error = "";
  #onChange;

  constructor({ onChange = () => {} } = {}) {
    this.#onChange = onChange;
  }

  async load() {
    try {
      this.options = await client.getOutcomeApps();
    } catch {
      this.error = "Could not load the available email and calendar apps.";
    }
    this.#onChange(this);
  }

  // Resolves with the value the select must show afterwards.
  async choose(channel, value) {
    if (!this.options || this.saving) return this.options?.[channel]?.selected ?? "";
    const appId = value === "" ? null : value;
    this.saving = true;
    this.error = "";
    this.#onChange(this);
    try {
      await client.setOutcomeApp(channel, appId);
      this.options = { ...this.options, [channel]: { ...this.options[channel], selected: appId } };
    } catch (error) {
      this.error = errorText(error);
    }
    this.saving = false;
    this.#onChange(this);
    return this.options[channel].selected ?? "";
  }
}

// The action items screen's behaviour apart from its markup: the visible list, the changes it
// writes through the core, and the transcript passages a description cites.
import * as client from "./client.js";
import { errorKind } from "./core_error.js";
import { errorText } from "./prompt_text.js";
import { isStoreRefusal } from "./store_refusal.js";
import { actionItems } from "./stores/recording.js";

const STATUS = { pending: "Pending", in_progress: "InProgress", done: "Done" };
const PRIORITY = { high: "High", medium: "Medium", low: "Low" };
const RANK = { High: 0, Medium: 1, Low: 2 };
const rank = (priority) => RANK[priority] ?? 1;
// One collator for the locale comparisons: far cheaper than localeCompare on every pair.
const collator = new Intl.Collator();

// Filters and sorts the store's items. Array.prototype.sort is stable, so ties keep the
// store's order (newest first).
export function visibleItems(items, { status = "all", priority = "all", assignee = "", sort = "created_at" } = {}) {
  let list = (items ?? []).filter((item) => (status === "archived" ? item.archived === true : item.archived !== true));
  if (STATUS[status]) list = list.filter((item) => item.status === STATUS[status]);
  if (PRIORITY[priority]) list = list.filter((item) => item.priority === PRIORITY[priority]);
  if (assignee.trim()) {
    const wanted = assignee.toLowerCase();
    list = list.filter((item) => item.assigned_to && item.assigned_to.toLowerCase().includes(wanted));
  }
  if (sort === "due_date") {
    const dated = list.filter((item) => item.due_date).sort((a, b) => collator.compare(a.due_date, b.due_date));
    return [...dated, ...list.filter((item) => !item.due_date)];
  }
  if (sort === "priority") return list.sort((a, b) => rank(a.priority) - rank(b.priority));
  return list.sort((a, b) => collator.compare(String(b.created_at), String(a.created_at)));
}

// The items as the user last changed them: an item whose change the core keeps (the store
// refused it as busy or full) shows the kept value, marked `notSavedYet`, so that the next change
// is made on top of it.
export function withKeptItems(items, keptEdits) {
  const kept = new Map();
  for (const edit of keptEdits ?? [])
    if (edit?.kind === "action-item" && edit.value && typeof edit.value.id === "string") kept.set(edit.value.id, edit.value);
  if (kept.size === 0) return items ?? [];
  return (items ?? []).map((item) => (kept.has(item.id) ? { ...item, ...kept.get(item.id), notSavedYet: true } : item));
}

// What the core is sent: the item without the page's own marks.
function sent(item) {
  const { notSavedYet, ...rest } = item;
  return rest;
}

export function emptyState(items, status) {
  const archivedView = status === "archived";
  const title = archivedView ? "No archived action items" : "No action items";
  let line = "Generate a meeting summary to capture action items.";
  if (archivedView && !(items ?? []).some((item) => item.archived)) line = "Completed items you archive will appear here.";
  else if ((items ?? []).length > 0) line = "No items match current filters.";
  return { title, line };
}

export const isOverdue = (item, today) => Boolean(item.due_date) && item.due_date < today && item.status !== "Done";

export { formatDueDate } from "./format.js";

// The item with its status flipped: done becomes pending, anything else done now.
export function toggledItem(item, now = new Date()) {
  const done = item.status !== "Done";
  return { ...sent(item), status: done ? "Done" : "Pending", completed_at: done ? now.toISOString() : null };
}

// The item with one edited field: the title as typed, an empty assignee or date as null.
export function editedItem(item, field, text) {
  if (field === "title") return { ...sent(item), title: text };
  return { ...sent(item), [field]: text === "" ? null : text };
}

const CITATION = /[ \t]*\[(\d+(?::\d+)+)\]\(#segment-([A-Za-z0-9_-]+)\)/g;

// The description without its citations, and one chip per cited segment in the order of its
// first citation, labelled with the time of its last.
export function parseCitations(description) {
  const text = String(description ?? "");
  const chips = new Map();
  for (const match of text.matchAll(CITATION)) {
    const existing = chips.get(match[2]);
    if (existing) existing.label = match[1];
    else chips.set(match[2], { id: match[2], label: match[1] });
  }
  return { text: text.replace(CITATION, "").trim(), chips: [...chips.values()] };
}

// One description's open source and its passage; answers of older clicks are dropped.
export class CitationViewer {
  openId = null;
  passage = "";
  #counter = 0;
  #sessionId;
  #onChange;

  constructor({ sessionId, onChange = () => {} }) {
    this.#sessionId = sessionId;
    this.#onChange = onChange;
  }

  async toggle(segmentId) {
    const mine = ++this.#counter;
    this.openId = this.openId === segmentId ? null : segmentId;
    if (this.openId === null) {
      this.#onChange(this);
      return;
    }
    this.passage = "Loading transcript…";
    this.#onChange(this);
    let text;
    try {
      const answer = await client.getCitationSource(this.#sessionId, segmentId);
      text = answer?.text ? answer.text : "This source passage is no longer available.";
    } catch {
      text = "Could not load this transcript passage.";
    }
    if (mine !== this.#counter) return;
    this.passage = text;
    this.#onChange(this);
  }
}

// The screen's writes. Every change but a successful archive reloads the list; a refused
// change is written to the console and also shown, because the reload puts the stored value
// back and the change would otherwise look saved: in the banner, or for an edit beside its box.
export class ActionItemsModel {
  loading = true;
  error = "";
  notice = "";
  meetingsById = new Map();
  archiving = new Set();
  // The error shown is the refusal of a change the core holds and retries; it clears when the store takes the change.
  #errorKept = false;
  #onChange;

  constructor({ onChange = () => {} } = {}) {
    this.#onChange = onChange;
  }

  #changed() {
    this.#onChange(this);
  }

  async load() {
    try {
      actionItems.set(await client.getActionItems(null, null));
      const meetings = await client.getSessions();
      this.meetingsById = new Map((meetings ?? []).map((m) => [m.id, m]));
    } catch (error) {
      console.error("Failed to load action items:", error);
    }
    this.loading = false;
    this.#changed();
  }

  async #write(consoleText, send) {
    try {
      await send();
    } catch (error) {
      console.error(consoleText, error);
      this.error = errorText(error);
      this.#errorKept = isStoreRefusal(error);
      this.#changed();
    }
    await this.load();
  }

  // The core kept no change of an item any more: a refusal it kept is no longer true.
  keptChangesLanded() {
    if (!this.#errorKept) return;
    this.#errorKept = false;
    this.error = "";
    this.#changed();
  }

  toggle(item) {
    return this.#write("Failed to toggle status:", () => client.updateActionItem(toggledItem(item)));
  }

  // Resolves with "" once stored, or with the refusal, whose text the screen shows beside
  // the edit box it keeps open with the typed text: a reload would put the stored value back.
  async commitEdit(item, field, text) {
    let refusal = "";
    try {
      await client.updateActionItem(editedItem(item, field, text));
    } catch (error) {
      console.error("Failed to save edit:", error);
      // A refusal of a kind keeps it (it reads as its text), so that a busy store is retried.
      refusal = errorKind(error) ? error : errorText(error);
    }
    await this.load();
    return refusal;
  }

  setPriority(item, priority) {
    return this.#write("Failed to update priority:", () => client.updateActionItem({ ...sent(item), priority }));
  }

  remove(id) {
    return this.#write("Failed to delete action item:", () => client.deleteActionItem(id));
  }

  async archive(item) {
    if (this.archiving.has(item.id)) return;
    this.archiving = new Set([...this.archiving, item.id]);
    this.notice = "";
    this.error = "";
    this.#changed();
    const archived = !item.archived;
    try {
      await client.setActionItemArchived(item.id, archived);
      actionItems.update((items) => items.map((i) => (i.id === item.id ? { ...i, archived } : i)));
      this.notice = archived ? "Action item archived. Find it under Archived." : "Action item restored.";
    } catch (error) {
      this.error = errorText(error);
      await this.load();
    }
    const rest = new Set(this.archiving);
    rest.delete(item.id);
    this.archiving = rest;
    this.#changed();
  }

  async draft(onDraft, id) {
    try {
      await onDraft(id);
    } catch (error) {
      this.error = errorText(error);
      this.#changed();
    }
  }
}

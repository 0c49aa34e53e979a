// The user's edits that the store refused and the core keeps trying until they land
// (`get_kept_edits`, `kept-edits-changed`): every screen that shows a meeting says it is not
// saved yet from this list, whichever screen made the edit.
import { derived, get, writable } from "svelte/store";
import { getKeptEdits } from "../client.js";
import { storeAccepted } from "../store_refusal.js";
import { unsavedSessionIds } from "./sessions.js";

export const keptEdits = writable({ edits: [], refused: [] });

function entries(list) {
  return Array.isArray(list) ? list.filter((entry) => typeof entry?.sessionId === "string") : [];
}

// Takes the core's list; answers the meetings that had kept edits and have none now (their
// rows and views are worth reading again).
export function noteKeptEdits(payload) {
  const before = get(keptEdits).edits;
  const next = { edits: entries(payload?.edits), refused: entries(payload?.refused) };
  keptEdits.set(next);
  // A kept edit landed: the store takes writes again, so the editors' own retries try now.
  if (next.edits.length < before.length) storeAccepted();
  const still = new Set(next.edits.map((edit) => edit.sessionId));
  return [...new Set(before.map((edit) => edit.sessionId))].filter((id) => !still.has(id));
}

// `asked`, when given, is the answer of a get_kept_edits already asked for.
export async function loadKeptEdits(asked = null) {
  noteKeptEdits(await (asked ?? getKeptEdits()));
}

// The value a kept edit of a meeting's field shows in place of the stored one ("title",
// "speaker:<id>", "segment:<id>", "notes"); undefined when none is kept.
export function keptValue(edits, sessionId, field) {
  const edit = (edits ?? []).findLast((e) => e.sessionId === sessionId && e.field === field);
  return edit && "value" in edit ? edit.value : undefined;
}

// Meetings with something the store has not taken yet: a kept edit, or a pending end.
export const notSavedYet = derived([keptEdits, unsavedSessionIds], ([$kept, $ends]) => {
  const ids = new Set($ends);
  for (const edit of $kept.edits) ids.add(edit.sessionId);
  return ids;
});

// What each kind of kept edit (the core's `edit_kind_name`) is called in a sentence.
export const KEPT_EDIT_NAMES = {
  notes: ["the notes", "the notes"],
  summary: ["the summary", "the summary"],
  title: ["the meeting name", "the meeting name"],
  "speaker-name": ["a speaker name", "speaker names"],
  passage: ["a transcript passage", "transcript passages"],
  "action-item": ["an action item", "action items"],
  settings: ["your settings", "your settings"],
  "outcome-draft": ["an outcome draft", "outcome drafts"],
};

// "Not saved yet: the notes, 2 speaker names. …" for the kept edits of a meeting; "" for none.
export function keptEditsText(edits) {
  const counts = new Map();
  for (const edit of edits) counts.set(edit.kind, (counts.get(edit.kind) ?? 0) + 1);
  const parts = [];
  for (const [kind, count] of counts) {
    const [one, many] = KEPT_EDIT_NAMES[kind] ?? ["an edit", "edits"];
    parts.push(count === 1 || one === many ? one : `${count} ${many}`);
  }
  if (parts.length === 0) return "";
  return `Not saved yet: ${parts.join(", ")}. Keep Quorla open: it saves this by itself as soon as the meeting database takes it.`;
}

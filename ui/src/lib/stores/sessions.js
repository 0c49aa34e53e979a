// The loaded meetings, newest first, in pages of 40. `sessionsGeneration` counts every change of
// the list except an in-place replacement, so that an older page that arrives after the list
// changed under it is dropped instead of being appended after the wrong cursor.
import { get, writable } from "svelte/store";
import { getSessions } from "../client.js";

export const PAGE_SIZE = 40;

export const sessions = writable([]);
export const hasMoreSessions = writable(false);
export const sessionsCursor = writable(null);
export const sessionsGeneration = writable(0);

// Meetings whose last write the store refused and the core keeps retrying (its
// `recording-save-status` events, and the `pendingEnds` of its recording state for a page that
// was not listening yet): their stored status is not yet what they are.
export const unsavedSessionIds = writable(new Set());

// The save-status events heard so far, and the number of the last one of each meeting: a list
// the core answered while an event was on its way leaves that meeting as the event said.
let saveEvents = 0;
const lastSaveEvent = new Map();

export const saveEventCount = () => saveEvents;

export function noteSaveStatus(payload) {
  const id = typeof payload?.sessionId === "string" ? payload.sessionId : "";
  if (!id) return;
  saveEvents += 1;
  lastSaveEvent.set(id, saveEvents);
  unsavedSessionIds.update((ids) => {
    const next = new Set(ids);
    if (payload.saved === true) next.delete(id);
    else next.add(id);
    return next;
  });
}

// Takes the core's pending ends ([{sessionId, message}]), asked when `asOf` save-status events
// had been heard.
export function notePendingEnds(list, asOf) {
  if (!Array.isArray(list)) return;
  const newer = (id) => (lastSaveEvent.get(id) ?? 0) > asOf;
  const listed = list.map((entry) => entry?.sessionId).filter((id) => typeof id === "string");
  unsavedSessionIds.update((ids) => {
    const next = new Set([...ids].filter(newer));
    for (const id of listed) if (!newer(id)) next.add(id);
    return next;
  });
}

const bump = () => sessionsGeneration.update((n) => n + 1);

function applyPage(prefix, answer) {
  const rows = Array.isArray(answer) ? answer : [];
  const page = rows.slice(0, PAGE_SIZE);
  const last = page[page.length - 1];
  sessionsCursor.set(last ? [last.started_at, last.id] : null);
  sessions.set([...prefix, ...page]);
  hasMoreSessions.set(rows.length > PAGE_SIZE);
}

// Loads the first page; `asked`, when given, is the answer of a get_sessions already asked for
// that page (PAGE_SIZE + 1 rows).
export async function loadSessions(asked = null) {
  const answer = await (asked ?? getSessions(PAGE_SIZE + 1));
  bump();
  applyPage([], answer);
}

export async function loadMoreSessions() {
  const cursor = get(sessionsCursor);
  if (!cursor || !get(hasMoreSessions)) return;
  const generation = get(sessionsGeneration);
  const answer = await getSessions(PAGE_SIZE + 1, cursor);
  if (get(sessionsGeneration) !== generation) return;
  bump();
  applyPage(get(sessions), answer);
}

// Newest first: started_at descending, then id descending (plain text comparison).
function newerFirst(a, b) {
  if (a.started_at !== b.started_at) return a.started_at < b.started_at ? 1 : -1;
  if (a.id === b.id) return 0;
  return a.id < b.id ? 1 : -1;
}

export function upsertSession(meeting) {
  const list = get(sessions);
  const index = list.findIndex((s) => s.id === meeting.id);
  if (index >= 0) {
    sessions.set(list.map((s, i) => (i === index ? meeting : s)));
    return;
  }
  const cursor = get(sessionsCursor);
  if (get(hasMoreSessions) && cursor) {
    const [startedAt, id] = cursor;
    // Older than the last loaded row: it belongs to a page not loaded yet.
    if (meeting.started_at < startedAt || (meeting.started_at === startedAt && meeting.id < id)) return;
  }
  bump();
  sessions.set([...list, meeting].sort(newerFirst));
}

export function removeSession(id) {
  bump();
  sessions.update((list) => list.filter((s) => s.id !== id));
}

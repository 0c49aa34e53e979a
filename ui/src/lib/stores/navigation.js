// Where the workspace is, and how it got there. The history holds earlier records, oldest
// first, at most 50; going back skips entries that can no longer be shown.
import { derived, get, writable } from "svelte/store";
import { draftFromAction } from "../client.js";
import { confirmDialog } from "../shell.js";
import { recordingSessionId } from "./recording.js";
import { sessions } from "./sessions.js";

const HISTORY_LIMIT = 50;

const initial = () => ({ section: "home", subview: "list", session: null, draftId: "", recordingId: null });

export const navigation = writable(initial());
export const navigationHistory = writable([]);

export const currentSection = derived(navigation, (n) => n.section);
export const currentSubview = derived(navigation, (n) => n.subview);
export const currentSession = derived(navigation, (n) => n.session);
export const currentOutcomeId = derived(navigation, (n) => n.draftId);
export const canGoBack = derived(navigationHistory, (h) => h.length > 0);

// The meeting the detail or processing view shows, if any.
export const detailId = derived(navigation, (n) =>
  n.section === "sessions" && (n.subview === "detail" || n.subview === "processing") ? (n.session?.id ?? null) : null,
);

function sameRecord(a, b) {
  return (
    a.section === b.section &&
    a.subview === b.subview &&
    (a.session?.id ?? null) === (b.session?.id ?? null) &&
    a.draftId === b.draftId &&
    a.recordingId === b.recordingId
  );
}

export function navigate(section, { subview = "list", session = null, draftId = "", replace = false } = {}) {
  const current = get(navigation);
  const next = {
    section,
    subview,
    session,
    draftId,
    recordingId: subview === "recording" ? get(recordingSessionId) : null,
  };
  if (!replace && !sameRecord(current, next))
    navigationHistory.update((h) => [...h, current].slice(-HISTORY_LIMIT));
  navigation.set(next);
}

export function goBack() {
  const history = [...get(navigationHistory)];
  const loaded = get(sessions);
  const recordingId = get(recordingSessionId);
  while (history.length > 0) {
    const entry = history.pop();
    const usable = entry.subview !== "recording" || (recordingId != null && entry.recordingId === recordingId);
    if (!usable) continue;
    if (entry.session) {
      const fresh = loaded.find((s) => s.id === entry.session.id);
      if (!fresh) continue;
      navigation.set({ ...entry, session: fresh, subview: fresh.status === "processing" ? "processing" : "detail" });
    } else {
      navigation.set(entry);
    }
    break;
  }
  navigationHistory.set(history);
}

// A screen holding work that leaving would lose registers a question: a function answering the
// text to ask, or "" while nothing would be lost. The returned function withdraws it.
let leaveQuestion = null;
export function guardLeaving(question) {
  leaveQuestion = question;
  return () => {
    if (leaveQuestion === question) leaveQuestion = null;
  };
}

// Whether the user's own move away may go ahead: asked in the application's message box when the
// screen would lose work, Cancel keeping the user where they are.
export async function mayLeave() {
  const question = leaveQuestion?.() ?? "";
  if (!question) return true;
  try {
    return await confirmDialog(question);
  } catch {
    return false;
  }
}

// The user's own move to another place (the sidebar): asks first when work would be lost.
export async function leaveTo(section, options = {}) {
  if (!(await mayLeave())) return false;
  navigate(section, options);
  return true;
}

export function goBackOrList() {
  if (get(canGoBack)) goBack();
  else if (get(detailId)) navigate("sessions", { replace: true });
}

export function openMeeting(meeting) {
  navigate("sessions", { session: meeting, subview: meeting.status === "processing" ? "processing" : "detail" });
}

export function openRecordedMeeting(meeting) {
  const busy = meeting.status === "recording" || meeting.status === "processing";
  navigate("sessions", {
    session: meeting,
    subview: busy ? "processing" : "detail",
    replace: get(navigation).subview === "recording",
  });
}

export async function openDraftForAction(actionId) {
  const draft = await draftFromAction(actionId, "email");
  navigate("outcomes", { draftId: draft.id });
}

// For tests: back to the state of a fresh page.
export function resetNavigation() {
  navigation.set(initial());
  navigationHistory.set([]);
}

// Unsaved edits kept in local storage, per meeting. Once a meeting is deleted during this page's
// life its drafts are neither read nor written again, so a late editor cannot bring them back.
const deletedMeetingIds = new Set();

export const notesDraftKey = (sessionId) => `meeting-notes-draft:${sessionId}`;
export const summaryDraftKey = (sessionId) => `summary-draft:${sessionId}`;
const OUTCOME_PREFIX = "outcome-draft:";

export function readLocalDraft(sessionId, key) {
  if (deletedMeetingIds.has(sessionId)) return null;
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
}

export function writeLocalDraft(sessionId, key, value) {
  if (deletedMeetingIds.has(sessionId)) return;
  localStorage.setItem(key, JSON.stringify(value));
}

export function readNotesDraft(sessionId) {
  try {
    const draft = readLocalDraft(sessionId, notesDraftKey(sessionId));
    if (draft && typeof draft.text === "string" && Number.isInteger(draft.revision)) return draft;
  } catch {
    // A damaged draft counts as none.
  }
  return null;
}

export function writeNotesDraft(sessionId, { text, revision }) {
  try {
    writeLocalDraft(sessionId, notesDraftKey(sessionId), { text, revision });
    return true;
  } catch {
    return false;
  }
}

// After a notes save: a draft equal to what was saved is done with; one that moved on since
// stays, rebased on the new revision.
export function settleNotesDraft(sessionId, savedText, revision) {
  const draft = readNotesDraft(sessionId);
  if (!draft) return;
  if (draft.text === savedText) {
    localStorage.removeItem(notesDraftKey(sessionId));
    return;
  }
  writeNotesDraft(sessionId, { text: draft.text, revision });
}

export function clearMeetingDrafts(sessionId) {
  deletedMeetingIds.add(sessionId);
  let failed = false;
  const keys = [notesDraftKey(sessionId), summaryDraftKey(sessionId)];
  try {
    for (let i = 0; i < localStorage.length; i += 1) {
      const key = localStorage.key(i);
      if (!key?.startsWith(OUTCOME_PREFIX)) continue;
      try {
        if (JSON.parse(localStorage.getItem(key))?.session_id === sessionId) keys.push(key);
      } catch {
        // Not ours to judge: a value that does not parse names no meeting.
      }
    }
  } catch {
    failed = true;
  }
  for (const key of keys) {
    try {
      localStorage.removeItem(key);
    } catch {
      failed = true;
    }
  }
  if (failed)
    throw "The meeting was deleted, but local recovery cleanup failed. Try deleting it again to finish removing its drafts.";
}

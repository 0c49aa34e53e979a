import { get } from "svelte/store";
import { beforeEach, describe, expect, test } from "vitest";
import { deleteSession } from "../src/lib/client.js";
import { notesDraftKey, readNotesDraft, settleNotesDraft, writeNotesDraft } from "../src/lib/stores/drafts.js";
import { canGoBack, goBack, navigate, navigation, navigationHistory, resetNavigation } from "../src/lib/stores/navigation.js";
import { flushPendingSaves, registerPendingSave } from "../src/lib/stores/pending.js";
import { askRecordingState, isRecording, recordingSessionId, syncRecordingState } from "../src/lib/stores/recording.js";
import {
  hasMoreSessions,
  loadMoreSessions,
  loadSessions,
  noteSaveStatus,
  removeSession,
  unsavedSessionIds,
  sessions,
  sessionsCursor,
  upsertSession,
} from "../src/lib/stores/sessions.js";
import { keptEdits, keptEditsText, loadKeptEdits, noteKeptEdits, notSavedYet } from "../src/lib/stores/kept_edits.js";
import { CoreError } from "../src/lib/core_error.js";
import { RefusalRetry } from "../src/lib/store_refusal.js";
import { MemoryStorage, fakeCore, meeting, scriptedCore } from "./support.js";

// n meetings, newest first, one minute apart.
const rows = (n, from = 0) =>
  Array.from({ length: n }, (_, i) => meeting(`m${String(1000 - from - i)}`, `2026-01-01T${String(23 - Math.floor((from + i) / 60)).padStart(2, "0")}:${String(59 - ((from + i) % 60)).padStart(2, "0")}:00Z`));

beforeEach(() => {
  globalThis.localStorage = new MemoryStorage();
  resetNavigation();
  recordingSessionId.set(null);
  sessions.set([]);
  hasMoreSessions.set(false);
  sessionsCursor.set(null);
});

describe("meetings paging", () => {
  test.each([
    [41, 40, true],
    [40, 40, false],
    [0, 0, false],
  ])("an answer of %i rows shows %i, more pages: %s", async (answerRows, shown, more) => {
    const answer = rows(answerRows);
    const calls = fakeCore({ get_sessions: answer });
    await loadSessions();
    expect(calls).toEqual([["get_sessions", { limit: 41 }]]);
    expect(get(sessions)).toHaveLength(shown);
    expect(get(hasMoreSessions)).toBe(more);
    expect(get(sessionsCursor)).toEqual(shown ? [answer[shown - 1].started_at, answer[shown - 1].id] : null);
  });

  test("the next page asks before the cursor and is appended", async () => {
    const all = rows(50);
    const calls = fakeCore({ get_sessions: ({ before }) => (before ? all.slice(40) : all.slice(0, 41)) });
    await loadSessions();
    await loadMoreSessions();
    expect(calls[1]).toEqual(["get_sessions", { limit: 41, before: [all[39].started_at, all[39].id] }]);
    expect(get(sessions).map((s) => s.id)).toEqual(all.map((s) => s.id));
    expect(get(hasMoreSessions)).toBe(false);
  });

  test("a page that arrives after the list changed is dropped", async () => {
    const all = rows(60);
    let release;
    fakeCore({
      get_sessions: ({ before }) =>
        before ? new Promise((resolve) => (release = () => resolve(all.slice(40, 60)))) : all.slice(0, 41),
    });
    await loadSessions();
    const loading = loadMoreSessions();
    removeSession(all[0].id);
    release();
    await loading;
    expect(get(sessions)).toHaveLength(39);
    expect(get(hasMoreSessions)).toBe(true);
  });

  test("upsert replaces in place, skips meetings of unloaded pages and sorts the rest", async () => {
    fakeCore({ get_sessions: rows(41) });
    await loadSessions();
    const list = get(sessions);
    upsertSession({ ...list[5], title: "Renamed" });
    expect(get(sessions)[5].title).toBe("Renamed");
    upsertSession(meeting("old", "2000-01-01T00:00:00Z"));
    expect(get(sessions)).toHaveLength(40);

    hasMoreSessions.set(false);
    upsertSession(meeting("old", "2000-01-01T00:00:00Z"));
    expect(get(sessions).at(-1).id).toBe("old");
    // Equal start times: the larger id first.
    upsertSession(meeting("zz", list[0].started_at));
    expect(get(sessions)[0].id).toBe("zz");
  });
});

describe("navigation", () => {
  const section = () => get(navigation).section;

  test("back walks the history and a repeated or replacing navigation adds nothing", () => {
    navigate("outcomes");
    navigate("settings");
    navigate("settings");
    navigate("connections", { replace: true });
    expect(get(navigationHistory).map((e) => e.section)).toEqual(["home", "outcomes"]);
    goBack();
    expect(section()).toBe("outcomes");
    goBack();
    expect(section()).toBe("home");
    expect(get(canGoBack)).toBe(false);
    goBack();
    expect(section()).toBe("home");
  });

  test("only the newest 50 entries are kept", () => {
    for (let i = 0; i < 51; i += 1) navigate(i % 2 ? "outcomes" : "settings");
    const history = get(navigationHistory);
    expect(history).toHaveLength(50);
    // The oldest entry, the start page, fell out; the first navigation is now the oldest.
    expect(history[0].section).toBe("settings");
  });

  test("going back skips vanished meetings, refreshes found ones and ended recordings", () => {
    const gone = meeting("gone", "2026-01-01T10:00:00Z");
    const kept = meeting("kept", "2026-01-01T09:00:00Z");
    sessions.set([{ ...kept, status: "processing" }]);
    navigate("sessions", { subview: "detail", session: kept });
    navigate("sessions", { subview: "detail", session: gone });
    recordingSessionId.set("r1");
    navigate("sessions", { subview: "recording" });
    navigate("home");
    recordingSessionId.set(null);
    goBack();
    expect(get(navigation)).toMatchObject({ section: "sessions", subview: "processing", session: { id: "kept" } });
    expect(get(navigationHistory).map((e) => e.section)).toEqual(["home"]);
  });

  test("the recording screen stays reachable while the same recording runs", () => {
    recordingSessionId.set("r1");
    navigate("sessions", { subview: "recording" });
    navigate("home");
    goBack();
    expect(get(navigation)).toMatchObject({ subview: "recording", recordingId: "r1" });
  });
});

describe("drafts and pending saves", () => {
  test("settling keeps only typing that went on during the save", () => {
    writeNotesDraft("s1", { text: "saved", revision: 3 });
    settleNotesDraft("s1", "saved", 4);
    expect(localStorage.getItem(notesDraftKey("s1"))).toBeNull();
    writeNotesDraft("s1", { text: "saved and more", revision: 3 });
    settleNotesDraft("s1", "saved", 4);
    expect(readNotesDraft("s1")).toEqual({ text: "saved and more", revision: 4 });
  });

  test("a damaged notes draft reads as none", () => {
    localStorage.setItem(notesDraftKey("s1"), "{oops");
    expect(readNotesDraft("s1")).toBeNull();
    localStorage.setItem(notesDraftKey("s1"), JSON.stringify({ text: "x", revision: 1.5 }));
    expect(readNotesDraft("s1")).toBeNull();
  });

  test("deleting a meeting removes its drafts and keeps later writes out", async () => {
    fakeCore({ delete_session: null });
    writeNotesDraft("d1", { text: "n", revision: 1 });
    localStorage.setItem("summary-draft:d1", "{}");
    localStorage.setItem("outcome-draft:a", JSON.stringify({ id: "a", session_id: "d1" }));
    localStorage.setItem("outcome-draft:b", JSON.stringify({ id: "b", session_id: "other" }));
    localStorage.setItem("outcome-draft:c", "not json");
    await deleteSession("d1");
    expect(localStorage.length).toBe(2);
    expect(localStorage.getItem("outcome-draft:b")).not.toBeNull();
    expect(writeNotesDraft("d1", { text: "late", revision: 2 })).toBe(true);
    expect(localStorage.getItem(notesDraftKey("d1"))).toBeNull();
  });

  test("a storage failure during the clean-up fails the delete with its sentence", async () => {
    fakeCore({ delete_session: null });
    localStorage.removeItem = () => {
      throw new Error("denied");
    };
    await expect(deleteSession("d2")).rejects.toBe(
      "The meeting was deleted, but local recovery cleanup failed. Try deleting it again to finish removing its drafts.",
    );
  });

  test("flushing runs every registered save and fails with the first failure", async () => {
    const done = [];
    const stopA = registerPendingSave(async () => done.push("a"));
    const stopB = registerPendingSave(async () => {
      throw "Notes are too large";
    });
    await expect(flushPendingSaves()).rejects.toBe("Notes are too large");
    expect(done).toEqual(["a"]);
    stopB();
    await flushPendingSaves();
    stopA();
  });
});

test("syncRecordingState mirrors the core and tells the tray", async () => {
  const calls = fakeCore({
    get_recording_state: { isRecording: true, sessionId: "r9", maxRecordingSeconds: 14400, lowDiskWarning: true, sleepWatched: true },
  });
  const synced = await syncRecordingState();
  expect(get(isRecording)).toBe(true);
  expect(get(recordingSessionId)).toBe("r9");
  expect(synced).toMatchObject({ maxRecordingHours: 4, lowDisk: true, sleepWatched: true });
  expect(calls.at(-1)).toEqual(["update_tray_recording_state", { isRecording: true }]);
});

test("a meeting whose write the store refused reads not saved until its write lands", () => {
  noteSaveStatus({ sessionId: "m1", saved: false, message: "This meeting is not saved yet: the disk is full." });
  noteSaveStatus({ sessionId: "m2", saved: false, message: "This meeting is not saved yet: the disk is full." });
  noteSaveStatus({ sessionId: "m1", saved: true, message: "" });
  noteSaveStatus({ saved: false });
  expect([...get(unsavedSessionIds)]).toEqual(["m2"]);
});

test("a page that was not listening reads the pending ends from the recording state; an event heard meanwhile wins", async () => {
  unsavedSessionIds.set(new Set(["gone-from-the-list"]));
  const pending = (...ids) => ({ isRecording: false, pendingEnds: ids.map((sessionId) => ({ sessionId, message: "m" })) });
  let answer = pending("a", "b");
  fakeCore({ get_recording_state: () => answer });
  await syncRecordingState();
  expect([...get(unsavedSessionIds)].sort()).toEqual(["a", "b"]);

  // Asked while both ends were still pending; their events arrive before the answer.
  const asked = askRecordingState();
  noteSaveStatus({ sessionId: "a", saved: true, message: "" });
  noteSaveStatus({ sessionId: "c", saved: false, message: "m" });
  await syncRecordingState(asked);
  expect([...get(unsavedSessionIds)].sort()).toEqual(["b", "c"]);

  answer = pending();
  await syncRecordingState();
  expect([...get(unsavedSessionIds)]).toEqual([]);
});

test("edits the core keeps mark their meetings not saved beside pending ends, and a landing wakes the retries", async () => {
  unsavedSessionIds.set(new Set(["ended"]));
  const edit = (sessionId, field, kind) => ({ sessionId, field, kind, title: "Budget review" });
  scriptedCore({ get_kept_edits: { edits: [edit("m1", "notes", "notes")], refused: [] } });
  await loadKeptEdits();
  expect([...get(notSavedYet)].sort()).toEqual(["ended", "m1"]);

  let woken = 0;
  const retry = new RefusalRetry(() => (woken += 1), [60_000]);
  retry.refused(new CoreError("busy", "store-busy"));
  // A change that keeps as much as before wakes nobody; one with fewer kept edits does.
  noteKeptEdits({ edits: [edit("m1", "notes", "notes"), edit("m1", "speaker:S0", "speaker-name")], refused: [] });
  expect(woken).toBe(0);
  noteKeptEdits({ edits: [], refused: [{ ...edit("m2", "notes", "notes"), message: "Notes changed in another window." }] });
  expect(woken).toBe(1);
  expect([...get(notSavedYet)]).toEqual(["ended"]);
  expect(get(keptEdits).refused).toHaveLength(1);
  retry.cancel();
});

test("the kept edits' sentence names each kind once, counting what there is more of", () => {
  const cases = [
    [[], ""],
    [[{ kind: "speaker-name" }], "Not saved yet: a speaker name. Keep Quorla open: it saves this by itself as soon as the meeting database takes it."],
    [
      [{ kind: "passage" }, { kind: "passage" }, { kind: "summary" }, { kind: "title" }],
      "Not saved yet: 2 transcript passages, the summary, the meeting name. Keep Quorla open: it saves this by itself as soon as the meeting database takes it.",
    ],
  ];
  for (const [edits, want] of cases) expect(keptEditsText(edits)).toBe(want);
});

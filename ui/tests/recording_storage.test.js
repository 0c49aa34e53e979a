import { afterEach, expect, test } from "vitest";
import { useTransport, watchDialogs } from "../src/lib/shell.js";
import {
  RecordingStorageModel,
  formatStorageSize,
  removeQuestion,
  storageStatusText,
  storageTotals,
} from "../src/lib/recording_storage.js";
import { scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

const entry = (n, extra = {}) => ({
  session_id: `s${n}`,
  title: `Meeting ${n}`,
  started_at: "2026-03-01T09:00:00Z",
  bytes: 1000,
  has_transcript: true,
  status: "ready",
  expires_at: 1_900_000_000,
  ...extra,
});

// Timers the test fires by hand.
function manualTimers() {
  const pending = new Map();
  let next = 1;
  return {
    set: (fn, ms) => (pending.set(next, { fn, ms }), next++),
    clear: (id) => pending.delete(id),
    pending,
    fire() {
      const all = [...pending.values()];
      pending.clear();
      all.forEach(({ fn }) => fn());
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test("sizes, totals, status lines and the removal question", () => {
  for (const [bytes, text] of [
    [1_500_000_000, "1.5 GB"],
    [2_340_000, "2.3 MB"],
    [1_499, "1 KB"],
    [999, "999 B"],
  ])
    expect(formatStorageSize(bytes)).toBe(text);
  expect(storageTotals([entry(1, { bytes: 5 }), entry(2, { bytes: 7, expires_at: null })])).toEqual({ all: 12, unscheduled: 7 });
  expect(storageStatusText(entry(1, { status: "processing" }))).toBe("In use");
  expect(storageStatusText(entry(1, { expires_at: null }))).toBe("Older audio with no automatic expiry");
  expect(storageStatusText(entry(1, { has_transcript: false }))).toBe("Saved for transcript recovery");
  expect(storageStatusText(entry(1))).toMatch(/^Scheduled to expire \S/);
  expect(removeQuestion(entry(1))).toBe(
    "Remove the audio for “Meeting 1”? Any saved transcript, notes, and summary will be kept.",
  );
  expect(removeQuestion(entry(2, { has_transcript: false }))).toBe(
    "Remove the audio for “Meeting 2”? Any saved transcript, notes, and summary will be kept. You’ll lose the ability to recover a transcript from this recording.",
  );
});

test("45 entries show 20, 40, then 45", async () => {
  scriptedCore({ get_recording_storage: Array.from({ length: 45 }, (_, i) => entry(i)) });
  const list = new RecordingStorageModel({ timers: manualTimers() });
  await list.start();
  const counts = [list.visible.length];
  while (list.hasMore) {
    list.showMore();
    counts.push(list.visible.length);
  }
  expect(counts).toEqual([20, 40, 45]);
  list.dispose();
});

test("a burst of clean-ups reloads once after the wait; only the newest load applies; nothing after going away", async () => {
  const answers = [];
  const core = scriptedCore({ get_recording_storage: () => new Promise((resolve) => answers.push(resolve)) });
  const timers = manualTimers();
  const list = new RecordingStorageModel({ timers });
  const started = list.start();
  await settle();
  answers.shift()([entry(1), entry(2)]);
  await started;
  for (let i = 0; i < 3; i++) core.emit("recording-audio-purged", { sessionId: "s1" });
  expect([...timers.pending.values()].map((t) => t.ms)).toEqual([150]);
  timers.fire();
  list.load();
  await settle();
  expect(core.calls.filter(([c]) => c === "get_recording_storage")).toHaveLength(3);
  // The newer load answers first; the older answer arriving later changes nothing.
  answers[1]([entry(3)]);
  await settle();
  answers[0]([entry(1), entry(2)]);
  await settle();
  expect(list.entries.map((e) => e.session_id)).toEqual(["s3"]);
  expect(list.loading).toBe(false);

  list.dispose();
  expect(core.listeners).toEqual([]);
  core.emit("recording-audio-purged", "s3");
  expect(timers.pending.size).toBe(0);
});

test("removing asks first, drops the row on success, shows the error on failure, and never touches audio in use", async () => {
  const questions = [];
  let confirmAnswer = false;
  let removeAnswer = null;
  const core = scriptedCore({
    get_recording_storage: [entry(1), entry(2, { status: "recording" })],
    remove_recording_audio: () => removeAnswer,
  });
  const list = new RecordingStorageModel({ timers: manualTimers(), confirm: (q) => (questions.push(q), confirmAnswer) });
  await list.start();
  await list.remove(list.entries[0]);
  await list.remove(list.entries[1]);
  expect(questions).toHaveLength(1);
  expect(core.calls.some(([c]) => c === "remove_recording_audio")).toBe(false);

  removeAnswer = Promise.reject("Wait for this meeting to finish before removing its audio.");
  confirmAnswer = true;
  await list.remove(list.entries[0]);
  expect(list.error).toBe("Wait for this meeting to finish before removing its audio.");
  expect(list.entries).toHaveLength(2);
  removeAnswer = null;
  await list.remove(list.entries[0]);
  expect(core.calls.filter(([c]) => c === "remove_recording_audio").map(([, a]) => a)).toEqual([
    { sessionId: "s1" },
    { sessionId: "s1" },
  ]);
  expect(list.entries.map((e) => e.session_id)).toEqual(["s2"]);
  expect(list.removing).toBe("");
  list.dispose();
});

test("removing asks in the application's own message box, which meeting prompts wait behind", async () => {
  let answer = null;
  const core = scriptedCore({
    get_recording_storage: [entry(1)],
    remove_recording_audio: null,
    "plugin:dialog|message": () => new Promise((resolve) => (answer = resolve)),
  });
  const open = [];
  const stop = watchDialogs((isOpen) => open.push(isOpen));
  const list = new RecordingStorageModel({ timers: manualTimers() });
  await list.start();
  const removing = list.remove(list.entries[0]);
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(core.calls.filter(([c]) => c === "plugin:dialog|message").map(([, a]) => a)).toEqual([
    { message: removeQuestion(entry(1)), buttons: "OkCancel" },
  ]);
  expect(open).toEqual([false, true]);
  expect(core.calls.some(([c]) => c === "remove_recording_audio")).toBe(false);
  answer(true);
  await removing;
  expect(open).toEqual([false, true, false]);
  expect(list.entries).toEqual([]);
  stop();
  list.dispose();
});

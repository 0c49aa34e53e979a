import { get } from "svelte/store";
import { afterEach, beforeEach, expect, test } from "vitest";
import { notesNotSavedText, startRecording, stopRecording } from "../src/lib/recording_routines.js";
import { CoreError, answerError } from "../src/lib/core_error.js";
import { asSentence } from "../src/lib/prompt_text.js";
import { useTransport } from "../src/lib/shell.js";
import { navigation, resetNavigation } from "../src/lib/stores/navigation.js";
import { registerPendingSave } from "../src/lib/stores/pending.js";
import { isRecording, recordingDuration, recordingSessionId, syncRecordingState } from "../src/lib/stores/recording.js";
import { fakeCore } from "./support.js";

// The main page as the routines see it.
function fakePage({ onboarding = false } = {}) {
  const page = {
    busy: false,
    error: "",
    hint: "",
    startedWith: undefined,
    endedCount: 0,
    onboarding: () => onboarding,
    showError: (text) => (page.error = text),
    setPermissionHint: (hint) => (page.hint = hint),
    sync: () => syncRecordingState(),
    started: (testId) => (page.startedWith = testId),
    ended: () => (page.endedCount += 1),
  };
  return page;
}

let recording;
const core = (answers = {}) =>
  fakeCore({
    get_recording_state: () => recording,
    get_session: ({ sessionId }) => ({ id: sessionId, status: recording.isRecording ? "recording" : "processing", title: "Standup" }),
    ...answers,
  });

beforeEach(() => {
  recording = { isRecording: false, sessionId: null };
  resetNavigation();
});
afterEach(() => {
  useTransport(null);
  isRecording.set(false);
  recordingSessionId.set(null);
});

test("a start opens the recording screen and remembers a test recording", async () => {
  const calls = core({ start_recording: () => ((recording = { isRecording: true, sessionId: "m1" }), "m1") });
  const page = fakePage();
  page.error = "an old error";
  recordingDuration.set(99);
  expect(await startRecording(page, "Planning", true)).toBe(true);
  expect(calls[0]).toEqual(["start_recording", { audioSource: null, title: "Planning" }]);
  expect(page.startedWith).toBe("m1");
  expect(page.error).toBe("");
  expect(page.busy).toBe(false);
  expect(get(recordingDuration)).toBe(0);
  expect(get(navigation)).toMatchObject({ section: "sessions", subview: "recording", recordingId: "m1" });
});

test("a start is ignored while busy, recording, or onboarding", async () => {
  for (const [page, recordingNow] of [
    [Object.assign(fakePage(), { busy: true }), false],
    [fakePage({ onboarding: true }), false],
    [fakePage(), true],
  ]) {
    const calls = core();
    isRecording.set(recordingNow);
    expect(await startRecording(page)).toBe(false);
    expect(calls).toEqual([]);
  }
});

test("a failed start names the permission it lacked", async () => {
  const cases = [
    ["Allow Quorla to record from your desktop's sound server, or choose Microphone only in Quorla’s audio settings.", "system-audio-refused", "screen"],
    ["Turn on Quorla in Privacy & Security → Microphone.", "microphone-refused", "microphone"],
    ["No microphone is available. Connect one and try again.", "no-microphone", "input"],
    ["Already recording", undefined, ""],
  ];
  for (const [error, kind, hint] of cases) {
    // As the page's answer of the core carries the failure: its text, and its kind when it has one.
    core({ start_recording: () => Promise.reject(answerError({ error, kind })) });
    const page = fakePage();
    page.hint = "stale";
    expect(await startRecording(page)).toBe(false);
    expect([page.hint, page.error, page.busy]).toEqual([hint, `Could not start recording: ${error}`, false]);
  }
});

test("a start that leaves nothing recording reports no recording", async () => {
  core({ start_recording: "m1" });
  const page = fakePage();
  expect(await startRecording(page)).toBe(false);
  expect(page.startedWith).toBeUndefined();
  expect(get(navigation).subview).toBe("list");
});

async function recordingRunning(id = "m1") {
  recording = { isRecording: true, sessionId: id };
  await syncRecordingState();
}

test("a stop saves the notes first, stops the recording it saw and opens it", async () => {
  const order = [];
  const calls = core({
    stop_recording: ({ expectedSessionId }) => {
      order.push("stop");
      recording = { isRecording: false, sessionId: null };
      return expectedSessionId;
    },
  });
  await recordingRunning();
  const unregister = registerPendingSave(async () => order.push("notes"));
  const page = fakePage();
  await stopRecording(page);
  unregister();
  expect(order).toEqual(["notes", "stop"]);
  expect(calls.find(([c]) => c === "stop_recording")[1]).toEqual({ expectedSessionId: "m1" });
  expect(page.endedCount).toBe(1);
  expect(get(navigation)).toMatchObject({ subview: "processing", session: { id: "m1" } });
  expect(page.busy).toBe(false);
});

test("failed notes are reported and the stop goes on; a recording already stopped is not an error", async () => {
  // Known by its kind, in whatever words the core says it.
  core({ stop_recording: () => Promise.reject(new CoreError("This recording ended before the stop.", "already-stopped")) });
  await recordingRunning();
  const unregister = registerPendingSave(() => Promise.reject("disk full"));
  const page = fakePage();
  await stopRecording(page);
  unregister();
  expect(page.error).toBe("Notes could not be saved yet: disk full. Your local draft is retained.");
  expect(page.busy).toBe(false);

  // The same words without the kind are a failure like any other.
  core({ stop_recording: () => Promise.reject("That recording has already stopped.") });
  await recordingRunning();
  const plain = fakePage();
  await stopRecording(plain);
  expect(plain.error).toBe("Could not stop recording: That recording has already stopped.");

  core({ stop_recording: () => Promise.reject("Failed to finalize audio") });
  await recordingRunning();
  const failing = fakePage();
  await stopRecording(failing);
  expect(failing.error).toBe("Could not stop recording: Failed to finalize audio");
});

test("a stop leaves alone a recording that replaced the one it saw while notes were saved", async () => {
  const calls = core();
  await recordingRunning("m1");
  const unregister = registerPendingSave(async () => recordingSessionId.set("m2"));
  await stopRecording(fakePage());
  unregister();
  expect(calls.some(([c]) => c === "stop_recording")).toBe(false);

  const idle = core();
  isRecording.set(false);
  await stopRecording(fakePage());
  expect(idle).toEqual([]);
});

// The alerts that put the core's text between words of their own read as sentences, whether or
// not that text ends in a full stop.
test("composed draft alerts read as sentences", () => {
  const busy = "Failed to save notes: Another program is using the meeting database. Wait for it to finish, then try again.";
  const cases = [
    [notesNotSavedText("disk full"), "Notes could not be saved yet: disk full. Your local draft is retained."],
    [
      notesNotSavedText(busy),
      "Notes could not be saved yet: Failed to save notes: Another program is using the meeting database. Wait for it to finish, then try again. Your local draft is retained.",
    ],
    [`${asSentence("database disk image is malformed")} Your local draft is retained.`, "database disk image is malformed. Your local draft is retained."],
    [`${asSentence(busy)} Your local draft is retained.`, `${busy} Your local draft is retained.`],
    [`${asSentence("Is the meeting still open?")} Your draft is retained.`, "Is the meeting still open? Your draft is retained."],
  ];
  for (const [composed, want] of cases) expect(composed).toBe(want);
});

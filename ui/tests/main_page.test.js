import { get } from "svelte/store";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import {
  MainPageModel,
  diagnosticsPromptShown,
  nextSummaryError,
  promptDrawn,
  reminderDrawn,
} from "../src/lib/main_page.svelte.js";
import { confirmDialog, saveDialog, useTransport } from "../src/lib/shell.js";
import { PausableTimer } from "../src/lib/pausable_timer.js";
import { navigate, navigation, navigationHistory, resetNavigation } from "../src/lib/stores/navigation.js";
import { isRecording, recordingDuration, recordingSessionId } from "../src/lib/stores/recording.js";
import { sessions } from "../src/lib/stores/sessions.js";
import { MemoryStorage, refusals, scriptedCore } from "./support.js";

let recording;
let page;

// A page listening to a scripted core whose recording state the test sets.
async function listeningPage(answers = {}) {
  const core = scriptedCore({
    get_recording_state: () => recording,
    get_session: ({ sessionId }) => ({ id: sessionId, status: recording.isRecording ? "recording" : "ready", title: "Standup" }),
    get_action_items: [],
    ...answers,
  });
  page = new MainPageModel();
  await page.listenToCore();
  // The page also listens for the vault export's success, which this core never sends.
  expect(refusals.splice(0)).toEqual(["event obsidian-auto-export-complete is not in the contract"]);
  return core;
}

// Lets the handlers' awaits run out.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const raised = (calls) => calls.filter(([c]) => c === "plugin:window|show").length;

async function recordingRunning(id = "r1") {
  recording = { isRecording: true, sessionId: id };
  await page.sync();
}

beforeEach(() => {
  recording = { isRecording: false, sessionId: null };
  resetNavigation();
  sessions.set([]);
});
afterEach(() => {
  page?.destroy();
  useTransport(null);
  isRecording.set(false);
  recordingSessionId.set(null);
  recordingDuration.set(0);
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

test("which notices and prompts are drawn", () => {
  const prompt = (visible, variant) => ({ visible, variant, appName: "Zoom" });
  for (const [p, recordingNow, drawn] of [
    [prompt(true, "start"), false, true],
    [prompt(true, "scheduled"), true, false],
    [prompt(true, "end"), true, true],
    [prompt(true, "end"), false, false],
    [prompt(false, "start"), false, false],
  ])
    expect(promptDrawn(p, recordingNow)).toBe(drawn);
  // The end prompt takes the reminder's place; a start prompt stored meanwhile does not.
  expect(reminderDrawn(true, true, prompt(true, "end"))).toBe(false);
  expect(reminderDrawn(true, true, prompt(true, "start"))).toBe(true);
  expect(reminderDrawn(true, false, prompt(false, "start"))).toBe(false);

  const quiet = { consent: { available: true, asked: false }, recording: false, prompt: prompt(false, "start"), section: "home", sessions: [{ status: "ready" }] };
  expect(diagnosticsPromptShown(quiet)).toBe(true);
  for (const change of [
    { consent: { available: true, asked: true } },
    { consent: null },
    { recording: true },
    { prompt: prompt(true, "start") },
    { section: "settings" },
    { sessions: [{ status: "processing" }] },
  ])
    expect(diagnosticsPromptShown({ ...quiet, ...change })).toBe(false);
});

test("a summary error is kept per meeting and cleared only by its own meeting", () => {
  const a = { sessionId: "m1", error: "quota" };
  expect(nextSummaryError(null, "m1", "quota")).toEqual(a);
  expect(nextSummaryError(a, "m1", "quota")).toBe(a);
  expect(nextSummaryError(a, "m2", "quota")).toEqual({ sessionId: "m2", error: "quota" });
  expect(nextSummaryError(a, "m2", "")).toBe(a);
  expect(nextSummaryError(a, "m1", "")).toBeNull();
});

test("the summary events set and clear the banner's error", async () => {
  const { emit } = await listeningPage();
  emit("summary-error", "Provider unreachable");
  expect(page.summaryErrorState).toEqual({ sessionId: "", error: "Provider unreachable" });
  emit("summary-error", { sessionId: "m1" });
  expect(page.summaryErrorState).toEqual({ sessionId: "m1", error: "Could not generate an AI summary" });
  emit("summary-started", "m2");
  expect(page.summaryErrorState).toEqual({ sessionId: "m1", error: "Could not generate an AI summary" });
  emit("summary-started", { sessionId: "m1" });
  expect(page.summaryErrorState).toBeNull();
});

test("progress of the running recording raises the reminder once, until it is kept", async () => {
  const { calls, emit } = await listeningPage();
  await recordingRunning("r1");
  emit("recording-progress", { sessionId: "other", duration: 5000 });
  expect([get(recordingDuration), page.reminderShown]).toEqual([0, false]);
  emit("recording-progress", { sessionId: "r1", duration: 1799 });
  expect([get(recordingDuration), page.reminderShown]).toEqual([1799, false]);
  emit("recording-progress", { sessionId: "r1", duration: 1800 });
  emit("recording-progress", { sessionId: "r1", duration: 1801 });
  await settle();
  expect(page.reminderShown).toBe(true);
  expect(raised(calls)).toBe(1);
  page.keepRecording();
  emit("recording-progress", { sessionId: "r1", duration: 3600 });
  expect(page.reminderShown).toBe(false);
  emit("recording-progress", { sessionId: "r1", duration: 3601 });
  expect(page.reminderShown).toBe(true);
  emit("recording-progress", { sessionId: "r1", duration: "not a number" });
  expect(get(recordingDuration)).toBe(0);

  emit("recording-low-disk", { sessionId: "other", warning: true });
  expect(page.lowDisk).toBe(false);
  emit("recording-low-disk", { sessionId: "r1", warning: true });
  expect(page.lowDisk).toBe(true);
});

test("an auto-stop shows its notice and opens the meeting only for the user watching it", async () => {
  for (const [screen, opened] of [
    [() => navigate("sessions", { subview: "recording" }), { subview: "detail", session: { id: "r1" } }],
    [() => navigate("action-items"), { section: "action-items" }],
  ]) {
    const { emit } = await listeningPage();
    await recordingRunning("r1");
    screen();
    page.reminderShown = true;
    recording = { isRecording: false, sessionId: null };
    emit("recording-auto-stopped", { sessionId: "r1", reason: "low_disk" });
    await settle();
    expect(page.autoStopNotice).toEqual({ sessionId: "r1", reason: "low_disk" });
    expect(page.reminderShown).toBe(false);
    expect(get(navigation)).toMatchObject(opened);
    page.destroy();
  }
});

test("a transcription's end moves a view of its meeting to the detail; its error shows once", async () => {
  const { emit } = await listeningPage();
  navigate("sessions", { subview: "processing", session: { id: "m1", status: "processing" } });
  const history = get(navigationHistory).length;
  emit("transcription-complete", { sessionId: "m1", segmentCount: 3 });
  await settle();
  expect(get(navigation)).toMatchObject({ subview: "detail", session: { id: "m1", status: "ready" } });
  expect(get(navigationHistory).length).toBe(history);

  // On that meeting's detail, the detail shows the stored error itself.
  emit("transcription-error", { sessionId: "m1", error: "Model failed" });
  await settle();
  expect(page.pageError).toBe("");
  emit("transcription-error", { sessionId: "m2", error: "Model failed" });
  await settle();
  expect(page.pageError).toBe("Model failed");
  emit("transcription-error", { sessionId: "m2" });
  await settle();
  expect(page.pageError).toBe("Recording processing failed");
  // A bare text concerns the page: the open meeting is refreshed and stays shown.
  emit("transcription-error", "Recorder crashed");
  await settle();
  expect(page.pageError).toBe("Recorder crashed");
  expect(get(navigation)).toMatchObject({ subview: "detail", session: { id: "m1" } });
});

test("meeting prompts appear where nothing holds them back, and end with the meeting", async () => {
  const scheduled = { id: "e1", title: "", starts_in_secs: 30, ends_in_secs: 1200, join_url: "https://meet.example/x" };
  const { calls, emit } = await listeningPage();

  page.busy = true;
  emit("meeting-detected", { appName: "Zoom" });
  page.busy = false;
  page.showOnboarding = true;
  emit("meeting-scheduled", scheduled);
  page.showOnboarding = false;
  emit("meeting-detected", { appName: "" });
  expect(page.meetingPrompt.visible).toBe(false);

  emit("meeting-scheduled", scheduled);
  expect(page.meetingPrompt).toEqual({
    visible: true,
    appName: "Calendar",
    variant: "scheduled",
    eventId: "e1",
    meetingTitle: "Meeting",
    startsInSecs: 30,
    endsInSecs: 1200,
    joinUrl: "https://meet.example/x",
  });
  page.dismissPrompt();
  emit("meeting-scheduled", scheduled);
  expect(page.meetingPrompt.visible).toBe(false);

  emit("meeting-detected", { appName: "Zoom" });
  emit("meeting-ended", { appName: "Teams" });
  expect(page.meetingPrompt).toMatchObject({ visible: true, appName: "Zoom", variant: "start" });
  emit("meeting-ended", { appName: "Zoom" });
  expect(page.meetingPrompt.visible).toBe(false);

  await recordingRunning("r1");
  emit("meeting-detected", { appName: "Zoom" });
  expect(page.meetingPrompt.visible).toBe(false);
  emit("meeting-ended", { appName: "Teams" });
  expect(page.meetingPrompt).toMatchObject({ visible: true, appName: "Teams", variant: "end" });
  await settle();

  expect(calls.filter(([c]) => c.startsWith("dismiss_"))).toEqual([["dismiss_scheduled_meeting", { eventId: "e1" }]]);
  expect(raised(calls)).toBe(3);
});

test("a calendar meeting that fell due while prompts were held back is prompted when they are let through", async () => {
  const b = { id: "b@1", title: "Review", starts_in_secs: 20, ends_in_secs: 1800, join_url: "https://meet.example/b" };
  // Each road by which prompts are held back, and its end.
  const roads = [
    ["a recording stopped here", async () => recordingRunning("r1"), async () => page.stopRecording()],
    ["a recording the core stopped", async () => recordingRunning("r1"), async (emit) => {
      recording = { isRecording: false, sessionId: null };
      emit("recording-auto-stopped", { sessionId: "r1", reason: "low_disk" });
    }],
    ["the first-run guide", async () => {
      vi.stubGlobal("localStorage", new MemoryStorage());
      page.showOnboarding = true;
    }, async () => page.completeOnboarding()],
    ["a start that failed", async () => (page.busy = true), async () => (page.busy = false)],
  ];
  for (const [road, hold, release] of roads) {
    recording = { isRecording: false, sessionId: null };
    isRecording.set(false);
    let dismissed = false;
    const { calls, emit } = await listeningPage({
      stop_recording: () => ((recording = { isRecording: false, sessionId: null }), "r1"),
      get_scheduled_meeting: () => (dismissed ? null : b),
      dismiss_scheduled_meeting: () => ((dismissed = true), null),
    });
    await hold();
    emit("meeting-scheduled", b);
    expect(page.meetingPrompt.visible, road).toBe(false);
    await release(emit);
    await settle();
    expect(page.meetingPrompt, road).toMatchObject({ visible: true, variant: "scheduled", eventId: "b@1", meetingTitle: "Review" });
    expect(raised(calls), road).toBe(1);

    // Shown once: another release, or the event again, raises nothing more.
    page.hidePrompt();
    page.busy = true;
    page.busy = false;
    emit("meeting-scheduled", b);
    await settle();
    expect(page.meetingPrompt.visible, road).toBe(false);
    expect(raised(calls), road).toBe(1);
    page.destroy();
  }

  // A dismissed meeting stays dismissed after a recording.
  recording = { isRecording: false, sessionId: null };
  isRecording.set(false);
  let dismissed = false;
  const { calls, emit } = await listeningPage({
    stop_recording: () => ((recording = { isRecording: false, sessionId: null }), "r1"),
    get_scheduled_meeting: () => (dismissed ? null : b),
    dismiss_scheduled_meeting: () => ((dismissed = true), null),
  });
  emit("meeting-scheduled", b);
  page.dismissPrompt();
  await recordingRunning("r1");
  await page.stopRecording();
  await settle();
  expect(page.meetingPrompt.visible).toBe(false);
  expect(raised(calls)).toBe(1);
});

test("the core keeps which prompt a page drew: a reloaded page shows it again without a second raise", async () => {
  const b = { id: "b@1", title: "Review", starts_in_secs: 20, ends_in_secs: 1800, join_url: "https://meet.example/b" };
  let drawn = null;
  const core = {
    get_scheduled_meeting: () => ({ ...b, shown: drawn === b.id }),
    note_scheduled_meeting_shown: ({ eventId }) => ((drawn = eventId), null),
  };
  const first = await listeningPage(core);
  first.emit("meeting-scheduled", b);
  await settle();
  expect(raised(first.calls)).toBe(1);
  expect(drawn).toBe("b@1");
  page.destroy();

  // The page reloads with the prompt on screen: its start asks the core again.
  const reloaded = await listeningPage(core);
  await page.checkActiveMeetings();
  expect(page.meetingPrompt).toMatchObject({ visible: true, variant: "scheduled", eventId: "b@1", meetingTitle: "Review" });
  expect(raised(reloaded.calls)).toBe(0);
});

test("a meeting that falls due behind a dialog of the shell is prompted once the dialog closes", async () => {
  const b = { id: "b@1", title: "Review", starts_in_secs: 20, ends_in_secs: 1800, join_url: "https://meet.example/b" };
  for (const [dialog, command] of [
    [() => saveDialog({}), "plugin:dialog|save"],
    [() => confirmDialog("Delete?"), "plugin:dialog|message"],
  ]) {
    let close;
    const { calls, emit } = await listeningPage({
      [command]: () => new Promise((resolve) => (close = resolve)),
      get_scheduled_meeting: () => b,
    });
    const answered = dialog();
    expect(page.dialogOpen, command).toBe(true);
    emit("meeting-scheduled", b);
    emit("meeting-detected", { appName: "Zoom" });
    await settle();
    expect(page.meetingPrompt.visible, command).toBe(false);
    expect(raised(calls), command).toBe(0);
    close(null);
    await answered;
    await settle();
    expect(page.dialogOpen, command).toBe(false);
    expect(page.meetingPrompt, command).toMatchObject({ visible: true, variant: "scheduled", eventId: "b@1" });
    expect(raised(calls), command).toBe(1);
    page.destroy();
  }
});

test("the question before quitting holds prompts back until it is answered", async () => {
  const b = { id: "b@1", title: "Review", starts_in_secs: 20, ends_in_secs: 1800, join_url: "https://meet.example/b" };
  const { calls, emit } = await listeningPage({ get_scheduled_meeting: () => b });
  emit("quit-question", { open: true });
  expect(page.dialogOpen).toBe(true);
  emit("meeting-scheduled", b);
  await settle();
  expect(page.meetingPrompt.visible).toBe(false);
  emit("quit-question", { open: false });
  await settle();
  expect(page.meetingPrompt).toMatchObject({ visible: true, variant: "scheduled", eventId: "b@1" });
  expect(raised(calls)).toBe(1);
});

test("a prompt's timer counts only the time it could be answered", () => {
  vi.useFakeTimers();
  let ended = 0;
  const timer = new PausableTimer(30000, () => ended++);
  timer.run();
  vi.advanceTimersByTime(20000);
  timer.hold();  // a dialog opens over it
  vi.advanceTimersByTime(600000);
  expect(ended).toBe(0);
  timer.run();
  vi.advanceTimersByTime(9999);
  expect(ended).toBe(0);
  vi.advanceTimersByTime(1);
  expect(ended).toBe(1);
});

test("a confirmed scheduled meeting asks to stop a minute after its end, if still recording", async () => {
  vi.useFakeTimers();
  for (const [stopsFirst, endPrompt] of [
    [false, { visible: true, appName: "Planning", variant: "end" }],
    [true, { visible: false }],
  ]) {
    recording = { isRecording: false, sessionId: null };
    isRecording.set(false);
    await listeningPage({
      start_recording: () => ((recording = { isRecording: true, sessionId: "r1" }), "r1"),
      stop_recording: () => ((recording = { isRecording: false, sessionId: null }), "r1"),
    });
    page.meetingPrompt = { visible: true, appName: "Calendar", variant: "scheduled", eventId: "e1", meetingTitle: "Planning", startsInSecs: 0, endsInSecs: 1200 };
    await page.confirmPrompt();
    expect(page.meetingPrompt.visible).toBe(false);
    if (stopsFirst) await page.stopRecording();
    await vi.advanceTimersByTimeAsync(1259_000);
    expect(page.meetingPrompt.visible).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(page.meetingPrompt).toMatchObject(endPrompt);
    page.destroy();
  }
});

import { afterEach, beforeEach, expect, test, vi } from "vitest";
import {
  CaptionFeed,
  DEFAULT_CAPTION_STATUS,
  LevelMeter,
  RecordingViewModel,
  autoStopText,
  barHeight,
  reminderText,
  stopLimitText,
  deviceWarningLine,
  formatElapsed,
  meterWord,
  nearBottom,
  permissionHintFor,
  testInstruction,
} from "../src/lib/recording_view.js";
import { CoreError } from "../src/lib/core_error.js";
import { useTransport } from "../src/lib/shell.js";
import { scriptedCore } from "./support.js";
import { captionNotice, recordingSessionId } from "../src/lib/stores/recording.js";

const passage = (n) => ({ id: `p${n}`, text: `passage ${n}`, is_final: false });

beforeEach(() => {
  recordingSessionId.set("rec-1");
  vi.spyOn(console, "debug").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  useTransport(null);
  recordingSessionId.set(null);
  captionNotice.set(null);
  vi.restoreAllMocks();
});

test("the recording clock and the notices' texts", () => {
  for (const [seconds, text] of [
    [0, "00:00"],
    [247.9, "04:07"],
    [3909, "01:05:09"],
    [-3, "00:00"],
    [Number.NaN, "00:00"],
  ])
    expect(formatElapsed(seconds)).toBe(text);
  // The hint follows the kind the core gave the failure; its text decides nothing.
  for (const [error, hint] of [
    [new CoreError("Allow Quorla to record from your desktop's sound server.", "system-audio-refused"), "screen"],
    [new CoreError("Enable Quorla in Privacy & Security → Microphone.", "microphone-refused"), "microphone"],
    [new CoreError("No microphone is available. Connect one.", "no-microphone"), "input"],
    ["No microphone is available. Connect one.", ""],
    [new CoreError("Another program is using the meeting database.", "store-busy"), ""],
  ])
    expect(permissionHintFor(error)).toBe(hint);
  expect(autoStopText("sleep", 4)).toBe("Recording stopped because the computer went to sleep.");
  expect(autoStopText("low_disk", 4)).toBe("Recording stopped because disk space was low. Your audio was saved.");
  expect(autoStopText("time_limit", 4)).toBe("Recording stopped at the 4-hour limit.");
  expect(autoStopText("time_limit", 0)).toBe("Recording stopped at the maximum duration.");
});

test("the limits a recording screen names are those that hold: sleep only where the core hears of it", () => {
  const cases = [
    [4, true, "Stops after 4 hours or when the computer goes to sleep.", "Quorla stops at 4 hours or when the computer goes to sleep."],
    [4, false, "Stops after 4 hours.", "Quorla stops at 4 hours."],
  ];
  for (const [hours, watched, line, reminder] of cases) {
    expect(stopLimitText(hours, watched)).toBe(line);
    expect(reminderText(hours, watched)).toBe(`Keep capturing this meeting, or stop and save what you have. ${reminder}`);
  }
  expect(stopLimitText(0, true)).toBe("");
  expect(reminderText(0, true)).toBe("Keep capturing this meeting, or stop and save what you have.");
  const spoken = "Play a short spoken clip and watch the meeting audio meter.";
  const said = "Say a sentence or two and watch the microphone meter.";
  // Whether the microphone is lost comes from the core's flag, never from the device's name.
  for (const [mode, microphoneLost, first] of [
    ["system_audio", false, spoken],
    ["SystemAudio", false, spoken],
    ["automatic", true, spoken],
    ["both", true, spoken],
    ["automatic", false, said],
    ["microphone", true, said],
    ["both", false, said],
  ])
    expect(testInstruction(mode, microphoneLost), `${mode} ${microphoneLost}`).toBe(
      `${first} Stop after about 15 seconds to see your saved transcript.`,
    );
});

test("the meter treats quiet as zero, a new peak as full scale, and never lets the peak sink below its start", () => {
  const meter = new LevelMeter();
  meter.push({ level: 0.0002 });
  meter.push({ level: "loud" });
  expect(meter.history.every((v) => v === 0)).toBe(true);
  expect(barHeight(meter.history.at(-1))).toBe(4);
  meter.push({ level: 0.4, microphoneLevel: 0.1, systemLevel: "x" });
  expect(meter.peak).toBe(0.4);
  expect(meter.history.at(-1)).toBeCloseTo(0.7);
  expect(barHeight(meter.history.at(-1))).toBeCloseTo(21);
  expect([meter.microphone, meter.system]).toEqual([0.1, 0]);
  expect(meter.history).toHaveLength(32);
  for (let i = 0; i < 20000; i++) meter.push({ level: 0 });
  expect(meter.peak).toBeGreaterThanOrEqual(0.005);
  expect(meter.peak).toBeLessThan(0.0051);
  meter.push({ level: 0.005 });
  expect(meter.smoothed).toBeCloseTo(0.7, 2);
});

test("following holds within 40 px of the bottom", () => {
  expect(nearBottom({ scrollHeight: 1000, scrollTop: 661, clientHeight: 300 })).toBe(true);
  expect(nearBottom({ scrollHeight: 1000, scrollTop: 660, clientHeight: 300 })).toBe(false);
});

test("a burst of fetch requests costs one more pass, in cursor order, without doubles", async () => {
  const pages = [];
  const { calls } = scriptedCore({
    get_live_captions: () => new Promise((resolve) => pages.push(resolve)),
  });
  const feed = new CaptionFeed({ sessionId: "rec-1" });
  const first = feed.fetch();
  feed.fetch();
  feed.fetch();
  expect(calls).toHaveLength(1);
  pages.shift()({ segments: [passage(1), passage(2)], cursor: 2, has_more: false });
  await vi.waitFor(() => expect(calls).toHaveLength(2));
  expect(calls[1][1]).toEqual({ sessionId: "rec-1", after: 2 });
  pages.shift()({ segments: [passage(3)], cursor: 3, has_more: true });
  await vi.waitFor(() => expect(calls).toHaveLength(3));
  pages.shift()({ segments: [], cursor: 0, has_more: false });
  await first;
  expect(feed.segments.map((s) => s.id)).toEqual(["p1", "p2", "p3"]);
  expect(feed.cursor).toBe(3);
});

test("a failed page leaves the cursor for the next try; a page for a finished recording is dropped", async () => {
  let fail = true;
  const errors = [];
  scriptedCore({
    get_live_captions: ({ after }) => (fail ? Promise.reject("database is locked") : { segments: [passage(after + 1)], cursor: after + 1 }),
  });
  const feed = new CaptionFeed({ sessionId: "rec-1", onError: (text) => errors.push(text) });
  await feed.fetch();
  expect(errors).toEqual(["database is locked"]);
  fail = false;
  await feed.fetch();
  expect(feed.segments.map((s) => s.id)).toEqual(["p1"]);
  recordingSessionId.set("rec-2");
  await feed.fetch();
  expect(feed.segments).toHaveLength(1);
});

test("the screen follows only its own recording's events", async () => {
  const { calls, emit } = scriptedCore({
    get_live_captions: ({ after }) => ({ segments: [passage(after + 1)], cursor: after + 1, has_more: false }),
    get_audio_device_info: { defaultDevice: "USB Mic", active: null, source: "Automatic" },
    get_settings: { audio_source: "Automatic", live_transcription: true, ai: { summary_method: "none" } },
  });
  const view = new RecordingViewModel({ sessionId: "rec-1" });
  await view.start();
  expect(view.segments).toHaveLength(1);
  expect([view.captureMode, view.deviceName, view.cloudHidden]).toEqual(["Automatic", "USB Mic", true]);

  const fetches = () => calls.filter(([c]) => c === "get_live_captions").length;
  emit("transcript-updated", { sessionId: "other", live: true });
  emit("transcript-updated", { sessionId: "rec-1", live: false });
  expect(fetches()).toBe(1);
  emit("transcript-updated", { sessionId: "rec-1", live: true });
  await vi.waitFor(() => expect(view.segments).toHaveLength(2));

  const catchingUp = "Live captions are catching up. All audio is still saved for the final transcript.";
  expect(view.captionStatus).toBe(DEFAULT_CAPTION_STATUS);
  emit("live-status", { sessionId: "other", error: "not mine" });
  emit("live-status", { sessionId: "rec-1", error: catchingUp });
  emit("transcript-updated", { sessionId: "rec-1", live: true });
  await vi.waitFor(() => expect(view.segments).toHaveLength(3));
  expect(view.captionStatus).toBe(catchingUp);

  emit("audio-level", { sessionId: "other", level: 1 });
  expect(view.meter.count).toBe(0);
  emit("audio-level", { sessionId: "rec-1", level: 1 });
  expect(view.meter.count).toBe(1);

  emit("audio-device-info", { sessionId: "rec-1", deviceName: "", mode: "microphone", warning: null });
  expect([view.deviceName, view.captureMode, view.deviceWarning]).toEqual(["Unknown", "microphone", ""]);

  view.destroy();
  emit("transcript-updated", { sessionId: "rec-1", live: true });
  expect(fetches()).toBe(3);
});

test("a caption notice sent before the screen opened is shown when it opens, for its own recording only", async () => {
  const off = "Live captions are off. The speech model file cannot be read.";
  for (const [notice, shown] of [
    [{ sessionId: "rec-1", text: off }, off],
    [{ sessionId: "old", text: off }, DEFAULT_CAPTION_STATUS],
    [null, DEFAULT_CAPTION_STATUS],
  ]) {
    scriptedCore({ get_live_captions: { segments: [], cursor: 0 } });
    captionNotice.set(notice);
    const view = new RecordingViewModel({ sessionId: "rec-1" });
    await view.start();
    expect(view.captionStatus).toBe(shown);
    view.destroy();
  }
});

test("device details come from the running recording, else from the saved source", async () => {
  const cases = [
    [{ active: { sessionId: "rec-1", deviceName: "Desk Mic + System Audio", mode: "automatic", warning: "w", microphoneLost: false, systemAudioLost: true } }, "Automatic", ["automatic", "Desk Mic + System Audio", "w", false, true]],
    [{ active: { sessionId: "old", deviceName: "Old", mode: "microphone", microphoneLost: true }, defaultDevice: "Desk Mic" }, "Microphone", ["Microphone", "Desk Mic", "", false, false]],
    [{ active: null, defaultDevice: "Desk Mic" }, "SystemAudio", ["SystemAudio", "System Audio (microphone excluded)", "", false, false]],
  ];
  for (const [info, source, expected] of cases) {
    scriptedCore({
      get_live_captions: { segments: [], cursor: 0 },
      get_audio_device_info: info,
      get_settings: { audio_source: source, live_transcription: false, ai: { summary_method: "api_key" } },
    });
    const view = new RecordingViewModel({ sessionId: "rec-1" });
    await view.start();
    expect([view.captureMode, view.deviceName, view.deviceWarning, view.microphoneLost, view.systemAudioLost]).toEqual(expected);
    expect([view.liveEnabled, view.cloudHidden]).toEqual([false, false]);
    view.destroy();
  }
});

test("the warning says meeting audio continues only while it arrives, and a lost source's meter says lost", () => {
  const cases = [
    ["Microphone unavailable. Reconnecting to the computer’s selected input: No input device available.", "automatic", false,
      "Microphone unavailable. Reconnecting to the computer’s selected input: No input device available. Meeting audio continues."],
    ["Microphone unavailable. Reconnecting: Connection refused", "automatic", false, "Microphone unavailable. Reconnecting: Connection refused. Meeting audio continues."],
    ["Nothing is being recorded: the sound server is not running (Connection refused). Recording resumes when it is back.", "automatic", true,
      "Nothing is being recorded: the sound server is not running (Connection refused). Recording resumes when it is back."],
    ["System audio unavailable. Waiting for an audio output to record: The audio output is muted.", "automatic", true,
      "System audio unavailable. Waiting for an audio output to record: The audio output is muted."],
    ["Microphone unavailable for this recording: busy.", "both", false, "Microphone unavailable for this recording: busy."],
    ["", "automatic", false, ""],
  ];
  for (const [warning, mode, systemLost, shown] of cases) expect(deviceWarningLine(warning, mode, systemLost)).toBe(shown);
  expect([meterWord(0.1, false), meterWord(0, false), meterWord(0.1, true), meterWord(0, true)]).toEqual(["Signal", "Quiet", "Lost", "Lost"]);
  expect([meterWord(0, false, true), meterWord(0, true, true)]).toEqual(["Starting…", "Lost"]);
});

test("each source's meter says it starts until the core reports its first audio", () => {
  const meter = new LevelMeter();
  expect([meter.microphoneStarting, meter.systemStarting]).toEqual([true, true]);
  meter.push({ level: 0, microphoneStarting: false, systemStarting: true });
  expect([meter.microphoneStarting, meter.systemStarting]).toEqual([false, true]);
  meter.push({ level: 0, microphoneStarting: false, systemStarting: false });
  expect([meter.microphoneStarting, meter.systemStarting]).toEqual([false, false]);
});

test("a screen closed during start-up releases what it subscribed and subscribes no more", async () => {
  let release;
  const { listeners } = scriptedCore({
    get_live_captions: () => new Promise((resolve) => (release = resolve)),
  });
  const view = new RecordingViewModel({ sessionId: "rec-1" });
  const started = view.start();
  await vi.waitFor(() => expect(release).toBeTypeOf("function"));
  view.destroy();
  release({ segments: [passage(1)], cursor: 1 });
  await started;
  expect(listeners).toHaveLength(0);
  expect(view.segments).toHaveLength(0);
});

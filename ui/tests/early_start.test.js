import { afterEach, expect, test, vi } from "vitest";
import { MemoryStorage } from "./support.js";

// Each case evaluates the page's modules afresh, which takes seconds on a busy machine.
const FRESH_MODULES = { timeout: 30000 };

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

// A fresh page start against a core with these settings and model files; returns the model
// checks it sent and the start's answers.
async function start(settings, files) {
  vi.resetModules();
  vi.stubGlobal("localStorage", new MemoryStorage());
  const checks = [];
  const answers = {
    get_settings: () => settings,
    check_model_exists: ({ modelName }) => {
      checks.push(modelName);
      return files.includes(modelName);
    },
  };
  const shell = await import("../src/lib/shell.js");
  shell.useTransport({
    invoke: async (command, args) => answers[command]?.(args) ?? null,
    listen: () => () => {},
  });
  const { startAnswers } = await import("../src/lib/early_start.js");
  const early = startAnswers();
  return { checks, modelExists: await early.modelExists, settings: await early.settings };
}

test("the start's model answer is the one for the model the settings name", FRESH_MODULES, async () => {
  const cases = [
    // settings' model, files on disk, checks sent, the model answer
    ["Base", ["ggml-base.bin"], ["ggml-base.bin"], true],
    ["Base", [], ["ggml-base.bin"], false],
    ["Small", ["ggml-base.bin"], ["ggml-base.bin", "ggml-small.bin"], false],
    ["Small", ["ggml-small.bin"], ["ggml-base.bin", "ggml-small.bin"], true],
  ];
  for (const [model, files, checks, exists] of cases) {
    const started = await start({ model }, files);
    expect(started.settings.model).toBe(model);
    expect(started.checks).toEqual(checks);
    expect(started.modelExists).toBe(exists);
  }
});

test("the start's recording state and kept edits are asked again when the core sent an event before the page listened", FRESH_MODULES, async () => {
  // whether an event came between the questions and the page's subscriptions, the state the page
  // takes, the kept edits it takes, the questions of each sent, the tray's last answer
  const cases = [
    [false, true, ["e1"], 1, true],
    [true, false, [], 2, false],
  ];
  for (const [eventFirst, taken, kept, questions, tray] of cases) {
    vi.resetModules();
    vi.stubGlobal("localStorage", new MemoryStorage());
    let recording = true;
    let edits = [{ sessionId: "e1", kind: "notes" }];
    const { scriptedCore } = await import("./support.js");
    const { calls, emit, listeners } = scriptedCore({
      get_recording_state: () => ({ isRecording: recording }),
      get_kept_edits: () => ({ edits, refused: [] }),
    });
    const { startAnswers } = await import("../src/lib/early_start.js");
    const early = startAnswers();
    await early.settings;
    if (eventFirst) {
      recording = false;
      edits = [];
      emit("recording-auto-stopped", { sessionId: "r1" });
    }
    const asked = early.afterListening();
    expect((await asked.recording.state).isRecording).toBe(taken);
    expect((await asked.keptEdits).edits.map((edit) => edit.sessionId)).toEqual(kept);
    await asked.recording.tray;
    await Promise.resolve();
    expect(calls.filter(([command]) => command === "get_recording_state")).toHaveLength(questions);
    expect(calls.filter(([command]) => command === "get_kept_edits")).toHaveLength(questions);
    // The core tells its notice once: never asked twice.
    expect(calls.filter(([command]) => command === "get_store_notice")).toHaveLength(1);
    expect(calls.filter(([command]) => command === "update_tray_recording_state").at(-1)[1]).toEqual({ isRecording: tray });
    expect(listeners).toHaveLength(0);
  }
});

test("a returning user's dashboard figures are asked with the start and taken once, unless the core sent an event since", FRESH_MODULES, async () => {
  // guide over, an event before the dashboard takes them, the periods the dashboard takes in
  // turn, what each take gives (the start's answer or null), get_activity questions sent
  const cases = [
    [true, false, [30, 30], ["start", null], 1],
    [true, false, [7], [null], 1],
    [true, true, [30], [null], 1],
    [false, false, [30], [null], 0],
  ];
  for (const [returning, eventFirst, periods, taken, questions] of cases) {
    vi.resetModules();
    const storage = new MemoryStorage();
    if (returning) storage.setItem("onboarding_complete", "true");
    vi.stubGlobal("localStorage", storage);
    const { scriptedCore } = await import("./support.js");
    const { calls, emit } = scriptedCore({ get_activity: ({ days }) => ({ days, from: "start" }) });
    const { startAnswers, takeStartActivity } = await import("../src/lib/early_start.js");
    await startAnswers().settings;
    if (eventFirst) emit("recording-auto-stopped", { sessionId: "r1" });
    const gave = [];
    for (const days of periods) {
      const answer = takeStartActivity(days);
      gave.push(answer ? (await answer).from : null);
    }
    expect(gave).toEqual(taken);
    expect(calls.filter(([command]) => command === "get_activity")).toHaveLength(questions);
  }
});

import { afterEach, beforeEach, expect, test } from "vitest";
import {
  ModelSetupFlow,
  OnboardingFlow,
  chosenAudioSource,
  downloadFailureText,
  downloadPercent,
  initialStep,
  restoreText,
  unusedModelText,
} from "../src/lib/onboarding.js";
import { CoreError } from "../src/lib/core_error.js";
import { useTransport } from "../src/lib/shell.js";
import { MemoryStorage, fakeCore, scriptedCore } from "./support.js";

let storage;
beforeEach(() => {
  storage = new MemoryStorage();
});
afterEach(() => useTransport(null));

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

test("the guide opens where the user left it", () => {
  const cases = [
    [{ storedStep: null, returning: false, hasModel: false }, "welcome"],
    [{ storedStep: "audio", returning: false, hasModel: false }, "audio"],
    [{ storedStep: "audio", returning: false, hasModel: true }, "audio"],
    [{ storedStep: "model", returning: false, hasModel: false }, "model"],
    [{ storedStep: "model", returning: false, hasModel: true }, "complete"],
    [{ storedStep: null, returning: true, hasModel: false }, "model"],
    [{ storedStep: "audio", returning: true, hasModel: false }, "model"],
    [{ storedStep: null, returning: true, hasModel: true }, "complete"],
  ];
  for (const [input, step] of cases) expect(initialStep(input), JSON.stringify(input)).toBe(step);
});

test("meeting audio keeps a wider source and widens a microphone-only one", () => {
  const cases = [
    ["meeting", "Microphone", "Automatic"],
    ["meeting", "Automatic", "Automatic"],
    ["meeting", "Both", "Both"],
    ["meeting", "SystemAudio", "SystemAudio"],
    ["microphone", "Both", "Microphone"],
    ["microphone", "Microphone", "Microphone"],
  ];
  for (const [choice, stored, saved] of cases) expect(chosenAudioSource(choice, stored)).toBe(saved);
});

test("progress counts only for this model and a known total", () => {
  expect(downloadPercent({ model: "ggml-base.bin", total: 200, downloaded: 101 }, "ggml-base.bin")).toBe(51);
  expect(downloadPercent({ model: "ggml-base.bin", total: 0, downloaded: 0 }, "ggml-base.bin")).toBeNull();
  expect(downloadPercent({ model: "ggml-small.bin", total: 200, downloaded: 200 }, "ggml-base.bin")).toBeNull();
});

function flow(options = {}, answers = {}) {
  const calls = fakeCore({ check_screen_recording_permission: false, ...answers });
  let completed = 0;
  const guide = new OnboardingFlow({ storage, onComplete: () => completed++, ...options });
  return { guide, calls, completed: () => completed };
}

test("without meeting audio the guide checks again instead of opening a settings pane", async () => {
  let monitor = false;
  const { guide, calls } = flow({}, { check_screen_recording_permission: () => monitor });
  guide.start();
  guide.setUpAudio();
  await settled();
  expect(guide.step).toBe("audio");
  expect(guide.accessGranted).toBe(false);
  monitor = true;
  await guide.checkAccess();
  expect(guide.accessGranted).toBe(true);
  expect(calls.map(([c]) => c)).toEqual(["check_screen_recording_permission", "check_screen_recording_permission"]);
});

test("the audio choice saves the whole settings record and moves on to the model screen", async () => {
  const settings = { audio_source: "Microphone", model: "Base", live_transcription: true };
  const { guide, calls, completed } = flow({}, { get_settings: settings });
  storage.setItem("onboarding_step", "audio");
  guide.start();
  await settled();
  await guide.chooseAudio("meeting");
  expect(calls.find(([c]) => c === "update_settings")[1]).toEqual({ settings: { ...settings, audio_source: "Automatic" } });
  expect(guide.step).toBe("model");
  expect(storage.getItem("onboarding_step")).toBe("model");
  guide.modelReady();
  expect(storage.getItem("onboarding_step")).toBeNull();
  expect(completed()).toBe(1);
});

test("an unchanged source saves nothing, and with the model installed the guide finishes", async () => {
  const { guide, calls, completed } = flow({ hasModel: true }, { get_settings: { audio_source: "Both" } });
  storage.setItem("onboarding_step", "audio");
  guide.start();
  await settled();
  await guide.chooseAudio("meeting");
  expect(calls.some(([c]) => c === "update_settings")).toBe(false);
  expect(guide.step).toBe("complete");
  expect(storage.getItem("onboarding_step")).toBeNull();
  expect(completed()).toBe(1);
});

test("a failed save keeps the screen, shows the reason, and a second click while saving is ignored", async () => {
  let release;
  const { guide, calls } = flow(
    {},
    {
      get_settings: () => new Promise((resolve) => (release = () => resolve({ audio_source: "Automatic" }))),
      update_settings: () => Promise.reject("Failed to update settings: disk full"),
    },
  );
  storage.setItem("onboarding_step", "audio");
  guide.start();
  await settled();
  const first = guide.chooseAudio("microphone");
  await guide.chooseAudio("microphone");
  release();
  await first;
  expect(calls.filter(([c]) => c === "get_settings")).toHaveLength(1);
  expect(guide.step).toBe("audio");
  expect(guide.saving).toBe(false);
  expect(guide.error).toBe("Could not save your audio choice. Failed to update settings: disk full");
});


test("the model screen offers installed alternatives and switches to one", async () => {
  const { calls } = scriptedCore({
    check_model_exists: ({ modelName }) => modelName === "ggml-small.bin",
    get_settings: { model: "Base", audio_source: "Automatic" },
  });
  let done = 0;
  const setup = new ModelSetupFlow({ model: "Base", onComplete: () => done++ });
  await setup.start();
  expect(setup.downloadLabel).toBe("Download Base · 142 MB");
  expect(setup.alternatives.map((m) => m.name)).toEqual(["Small"]);
  expect(calls.filter(([, a]) => a?.modelName === "ggml-base.bin")).toHaveLength(1);
  await setup.useInstalled(setup.alternatives[0]);
  expect(calls.find(([c]) => c === "update_settings")[1]).toEqual({ settings: { model: "Small", audio_source: "Automatic" } });
  expect(done).toBe(1);
});

test("an alternative that vanished is refused and nothing is saved", async () => {
  let present = true;
  const { calls } = scriptedCore({ check_model_exists: ({ modelName }) => modelName === "ggml-tiny.bin" && present });
  const setup = new ModelSetupFlow({ model: "Base" });
  await setup.start();
  present = false;
  await setup.useInstalled(setup.alternatives[0]);
  expect(setup.error).toBe("Tiny is no longer installed.");
  expect(calls.some(([c]) => c === "update_settings")).toBe(false);
});

test("download progress follows this model only; a failed download shows the reason and can be retried", async () => {
  let fail = true;
  let finish;
  const { emit, listeners } = scriptedCore({
    check_model_exists: false,
    download_model: () =>
      new Promise((resolve, reject) => (finish = () => (fail ? reject("Model download failed: refused") : resolve(null)))),
  });
  let done = 0;
  const setup = new ModelSetupFlow({ model: "Base", onComplete: () => done++ });
  await setup.start();
  const first = setup.download();
  emit("model-download-progress", { model: "ggml-base.bin", total: 0, downloaded: 0 });
  expect(setup.percent).toBe(0);
  emit("model-download-progress", { model: "ggml-small.bin", total: 10, downloaded: 9 });
  emit("model-download-progress", { model: "ggml-base.bin", total: 1000, downloaded: 333 });
  expect(setup.percent).toBe(33);
  finish();
  await first;
  expect(setup.downloading).toBe(false);
  expect(setup.error).toBe("Download couldn’t finish. Try again when you’re connected. Model download failed: refused");
  expect(done).toBe(0);

  fail = false;
  const second = setup.download();
  expect(setup.percent).toBe(0);
  finish();
  await second;
  expect(setup.error).toBe("");
  expect(done).toBe(1);
  setup.destroy();
  expect(listeners).toHaveLength(0);
});

test("a model placed by hand is found when the window comes back: another one is offered, the selected one finishes", async () => {
  const installed = new Set();
  const { calls } = scriptedCore({
    check_model_exists: ({ modelName }) => installed.has(modelName),
    get_app_data_dir: "/home/ann/.local/share/com.velmoquint/",
    download_model: () => Promise.reject("Model download failed: refused"),
  });
  let done = 0;
  const setup = new ModelSetupFlow({ model: "Base", onComplete: () => done++ });
  await setup.start();
  await settled();
  expect(setup.alternatives).toEqual([]);
  expect(setup.modelsFolder).toBe("/home/ann/.local/share/com.velmoquint/models");

  await setup.download();
  expect(setup.error).not.toBe("");
  // The download failed, but a model placed by hand is offered: the failure is no longer news.
  installed.add("ggml-tiny.bin");
  await setup.refresh();
  expect(setup.alternatives.map((m) => m.name)).toEqual(["Tiny"]);
  expect(setup.error).toBe("");
  expect(done).toBe(0);

  // While a download runs nothing is looked up.
  const before = calls.length;
  setup.downloading = true;
  await setup.refresh();
  expect(calls.length).toBe(before);
  setup.downloading = false;

  installed.add("ggml-base.bin");
  await Promise.all([setup.refresh(), setup.refresh()]);
  expect(done).toBe(1);
  await setup.refresh();
  expect(done).toBe(1);
});

test("only a failure a connection could cure asks to try again when connected, whatever its words", () => {
  const cases = [
    ["Model download failed: Could not resolve host: models.example", true],
    ["Model download stalled for 60 seconds", true],
    // The kind decides, not the sentence: an old refusal's words without it, new words with it.
    ["Model download failed: HTTP status 404", true],
    [new CoreError("The model server answered 404.", "bad-download"), false],
    [new CoreError("Invalid speech model format", "bad-download"), false],
    [new CoreError("Could not install downloaded model: No space left on device", "bad-download"), false],
    [new CoreError("Another program is using the meeting database.", "store-busy"), true],
  ];
  for (const [error, network] of cases) {
    const text = String(error);
    const wanted = network
      ? `Download couldn’t finish. Try again when you’re connected. ${text}`
      : `Download couldn’t finish. ${text}`;
    expect(downloadFailureText(error), text).toBe(wanted);
  }
});

test("a placed model file that is not used is named with why", () => {
  const cases = [
    [{ name: "ggml-base.bin", size: 77691713, reason: "size", expectedSize: 147951465 },
      "ggml-base.bin in the models folder is not used: it is 77,691,713 bytes, and the Base model’s file is 147,951,465 bytes."],
    [{ name: "ggml-small.bin", size: 487601967, reason: "content", expectedSize: 487601967 },
      "ggml-small.bin in the models folder is not used: it has the Small model’s size but is not a ggml model file."],
    [{ name: "ggml-medium.bin", size: 1533763059, reason: "damaged", expectedSize: 1533763059 },
      "ggml-medium.bin in the models folder is not used: it has the Medium model’s size but not its published content, so it is damaged or incomplete. Download the model again or replace the file."],
    [{ name: "ggml-base.bin", size: 147951465, reason: "unreadable", cause: "Permission denied", expectedSize: 147951465 },
      "ggml-base.bin in the models folder is not used: it cannot be read (Permission denied). Check the file’s permissions or the disk, or replace the file."],
    [{ name: "ggml-tiny.bin", size: 0, reason: "kind", expectedSize: 77691713 },
      "ggml-tiny.bin in the models folder is not used: it is not a regular file. Remove it and place the Tiny model’s file there."],
    [{ name: "ggml-large-v3.bin", size: 3000, reason: "name", expectedSize: null },
      "ggml-large-v3.bin in the models folder is not used: its name is not one of the four accepted files."],
  ];
  for (const [file, text] of cases) expect(unusedModelText(file), file.name).toBe(text);
});

test("a returning user's model screen says what became of the selected model's file", () => {
  const cases = [
    [[], "The selected Base model is missing. Download it again or use another installed model."],
    [[{ name: "ggml-small.bin", reason: "size" }], "The selected Base model is missing. Download it again or use another installed model."],
    [[{ name: "ggml-base.bin", reason: "size" }], "The selected Base model is damaged. Download it again or use another installed model."],
    [[{ name: "ggml-base.bin", reason: "damaged" }], "The selected Base model is damaged. Download it again or use another installed model."],
    [[{ name: "ggml-base.bin", reason: "kind" }], "The selected Base model is damaged. Download it again or use another installed model."],
    [[{ name: "ggml-base.bin", reason: "unreadable", cause: "Input/output error" }],
      "The selected Base model cannot be read. Download it again or use another installed model."],
  ];
  for (const [unused, text] of cases) expect(restoreText("Base", unused), JSON.stringify(unused)).toBe(text);
});

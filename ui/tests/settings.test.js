import { afterEach, expect, test } from "vitest";
import { useTransport } from "../src/lib/shell.js";
import { SettingsModel, calendarNote, defaultSettings, formatDownloadSize, modelSelected, settingsStatus } from "../src/lib/settings.js";
import { CoreError } from "../src/lib/core_error.js";
import { noteKeptEdits } from "../src/lib/stores/kept_edits.js";
import { scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

const stored = () => ({ ...defaultSettings(), model: "Tiny", language: "de", audio_retention_days: 14 });

// A core that answers the load; `overrides` replace single answers.
function settingsCore(overrides = {}) {
  let record = stored();
  return scriptedCore({
    get_settings: () => record,
    update_settings: ({ settings }) => {
      record = settings;
      return null;
    },
    speaker_models_ready: false,
    speaker_models_place: { folder: "/data/models/speakers", files: [], downloadable: false },
    check_screen_recording_permission: true,
    get_calendar_auth_status: "authorized",
    check_model_exists: ({ modelName }) => modelName === "ggml-tiny.bin",
    ...overrides,
  });
}

const sent = (core, command) => core.calls.filter(([c]) => c === command).map(([, args]) => args);

test("the load runs in order; a change sends the whole stored record with that one field changed", async () => {
  const core = settingsCore();
  const model = new SettingsModel();
  await model.load();
  expect(core.calls.map(([c, a]) => (c === "check_model_exists" ? a.modelName : c))).toEqual([
    "get_settings",
    "speaker_models_ready",
    "speaker_models_place",
    "check_screen_recording_permission",
    "get_calendar_auth_status",
    "ggml-tiny.bin",
    "ggml-base.bin",
    "ggml-small.bin",
    "ggml-medium.bin",
    "get_audio_device_info",
  ]);
  expect(model.readOnly).toBe(false);
  expect(model.downloaded).toEqual({ tiny: true, base: false, small: false, medium: false });
  await model.set("audio_retention_days", 7);
  expect(sent(core, "update_settings")).toEqual([{ settings: { ...stored(), audio_retention_days: 7 } }]);
  expect(model.saving).toBe(false);
  model.dispose();
});

test("a failed first load keeps the form read-only and sends nothing until a retry has loaded the record", async () => {
  let fail = true;
  const core = settingsCore({ get_settings: () => (fail ? Promise.reject("Failed to get settings: disk I/O error") : stored()) });
  const model = new SettingsModel({ alert: () => {} });
  await model.load();
  expect(model.error).toBe("Could not load settings: Failed to get settings: disk I/O error");
  expect(model.readOnly).toBe(true);
  expect(model.settings.audio_retention_days).toBe(1);
  await model.set("audio_retention_days", 7);
  await model.save();
  await model.setUseCalendar(true);
  expect(sent(core, "update_settings")).toEqual([]);
  // Nothing after the failed step was asked.
  expect(core.calls.map(([c]) => c)).toEqual(["get_settings"]);

  fail = false;
  await model.load();
  expect(model.readOnly).toBe(false);
  expect(model.error).toBe("");
  await model.set("language", "fr");
  expect(sent(core, "update_settings")).toEqual([{ settings: { ...stored(), language: "fr" } }]);
  model.dispose();
});

test("a failure after the record loaded stops the sequence but leaves the form editable", async () => {
  const core = settingsCore({ get_calendar_auth_status: () => Promise.reject("no calendar") });
  const model = new SettingsModel();
  await model.load();
  expect(model.error).toBe("Could not load settings: no calendar");
  expect(sent(core, "check_model_exists")).toEqual([]);
  expect(model.readOnly).toBe(false);
  model.dispose();
});

test("without a sound server the audio card says so for every source, once, and again after focus", async () => {
  let answers = false;
  const cases = [
    // source, screen access, sound server, meeting-audio box, the sound-server line
    ["Microphone", false, false, false, true],
    ["Microphone", true, true, false, false],
    ["Automatic", false, false, true, false],
    ["SystemAudio", true, false, false, true],
    ["Both", true, true, false, false],
  ];
  for (const [source, screen, server, box, line] of cases) {
    settingsCore({
      get_settings: () => ({ ...stored(), audio_source: source }),
      check_screen_recording_permission: screen,
      get_audio_device_info: () => ({ source, defaultDevice: "None", availableDevices: [], active: null, soundServer: server }),
    });
    const model = new SettingsModel();
    await model.load();
    expect([model.screenWarning, model.soundServerMissing], source).toEqual([box, line]);
    model.dispose();
  }

  // The sound server comes up while the screen is open: the next focus reads it.
  settingsCore({
    get_settings: () => ({ ...stored(), audio_source: "Microphone" }),
    get_audio_device_info: () => ({ source: "Microphone", defaultDevice: "None", soundServer: answers }),
  });
  const model = new SettingsModel();
  await model.load();
  expect(model.soundServerMissing).toBe(true);
  answers = true;
  await model.recheckSoundServer();
  expect(model.soundServerMissing).toBe(false);
  model.dispose();
});

test("two quick changes both reach the core; a failed save keeps the edit and names the step", async () => {
  let release;
  const records = [];
  settingsCore({
    update_settings: ({ settings }) => {
      records.push(settings);
      return records.length === 1 ? new Promise((resolve) => (release = resolve)) : null;
    },
  });
  const model = new SettingsModel();
  await model.load();
  const first = model.set("language", "fr");
  const second = model.set("export_format", "Txt");
  expect(model.saving).toBe(true);
  release(null);
  await Promise.all([first, second]);
  expect(model.saving).toBe(false);
  expect(records.at(-1)).toMatchObject({ language: "fr", export_format: "Txt" });

  settingsCore({ update_settings: () => Promise.reject("database is locked") });
  await model.set("reminder_timing", "disabled");
  expect(model.error).toBe("Could not save settings: database is locked");
  expect(model.settings.reminder_timing).toBe("disabled");
  model.dispose();
});

test("the status line says Saved only once a change was stored, by a save here or by the AI section", async () => {
  const line = (model, aiDirty = false) => settingsStatus({ ...model, aiDirty });
  settingsCore();
  let model = new SettingsModel();
  expect(line(model)).toBe("Loading…");
  await model.load();
  expect(line(model)).toBe("");
  expect(line(model, true)).toBe("Unsaved AI changes");
  const saving = model.set("language", "fr");
  expect(line(model)).toBe("Saving…");
  await saving;
  expect(line(model)).toBe("Saved");

  model.dispose();
  // A save the store refused saved nothing; the AI section's own save did.
  settingsCore({ update_settings: () => Promise.reject("database is locked") });
  model = new SettingsModel();
  await model.load();
  await model.set("language", "fr");
  expect(line(model)).toBe("");
  // The AI section's own save stored something, but the refused change still is not: no "Saved"
  // beside its refusal.
  model.merge({ ai: { ...defaultSettings().ai, provider: "anthropic" } });
  expect(line(model)).toBe("");
  model.dispose();

  // Only the AI section's save: stored.
  settingsCore();
  model = new SettingsModel();
  await model.load();
  model.merge({ ai: { ...defaultSettings().ai, provider: "anthropic" } });
  expect(line(model)).toBe("Saved");
  model.dispose();
});

test("the calendar switch saves only once access is authorized", async () => {
  const cases = [
    // [statuses answered in turn, access request answer, alert shown, saved]
    [["authorized"], null, false, true],
    [["denied"], null, true, false],
    [["restricted"], null, true, false],
    [["not_determined", "authorized"], true, false, true],
    [["not_determined", "denied"], false, false, false],
    [["not_determined", "not_determined"], true, false, false],
  ];
  for (const [statuses, granted, alerted, saved] of cases) {
    const answers = [...statuses];
    const core = settingsCore();
    const model = new SettingsModel({ alert: (text) => alerts.push(text) });
    const alerts = [];
    await model.load();
    settingsCore({
      get_calendar_auth_status: () => answers.shift(),
      request_calendar_access: granted,
      update_settings: (args) => (core.calls.push(["update_settings", args]), null),
    });
    await model.setUseCalendar(true);
    const label = statuses.join(",");
    expect(alerts, label).toEqual(
      alerted
        ? ["Calendar access was denied. Open the permissions of your calendar folder and enable Quorla, then try again."]
        : [],
    );
    expect(sent(core, "update_settings").map((a) => a.settings.use_calendar), label).toEqual(saved ? [true] : []);
    expect(model.calendarRequesting).toBe(false);
    model.dispose();
  }
  expect(calendarNote(true, "not_determined")).toBe(
    "Calendar access is not determined. Enable it in the permissions of your calendar folder.",
  );
  expect(calendarNote(true, "authorized")).toBe(null);
  expect(calendarNote(false, "denied")).toBe(null);
});

test("a model download shows shared progress, and its completion checks every row again", async () => {
  const installed = new Set(["ggml-tiny.bin"]);
  const core = settingsCore({
    check_model_exists: ({ modelName }) => installed.has(modelName),
    download_model: null,
  });
  const model = new SettingsModel();
  await model.load();
  await model.downloadModel({ id: "base", name: "Base" });
  expect(sent(core, "download_model")).toEqual([{ modelName: "ggml-base.bin" }]);
  expect(model.downloadingModel).toBe("base");
  core.emit("model-download-progress", { model: "ggml-small.bin", total: 2048, downloaded: 1536 });
  expect(model.progress).toEqual({ total: 2048, downloaded: 1536 });
  installed.add("ggml-base.bin");
  core.emit("model-download-complete", "ggml-base.bin");
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(model.downloadingModel).toBe(null);
  expect(model.downloaded.base).toBe(true);

  settingsCore({ download_model: () => Promise.reject("Model download stalled for 60 seconds") });
  await model.downloadModel({ id: "small", name: "Small" });
  expect(model.error).toBe("Speech model download failed: Model download stalled for 60 seconds");
  expect(model.downloadingModel).toBe(null);
  model.dispose();
  expect(core.listeners).toEqual([]);
});

test("download sizes and the model radio's match", () => {
  for (const [bytes, text] of [
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [1048576, "1 MB"],
    [77691713, "74.1 MB"],
    [1533763059, "1.4 GB"],
  ])
    expect(formatDownloadSize(bytes), String(bytes)).toBe(text);
  const tiny = { id: "tiny", name: "Tiny" };
  expect([modelSelected("Tiny", tiny), modelSelected("tiny", tiny), modelSelected("TINY", tiny), modelSelected("Base", tiny)]).toEqual([
    true,
    true,
    false,
    false,
  ]);
});

test("speaker models placed by hand: the folder button's failure stays beside it, and focus finds them again", async () => {
  let ready = false;
  let opening = Promise.reject("Could not open the speaker models folder.");
  opening.catch(() => {});
  const core = settingsCore({ speaker_models_ready: () => ready, open_speaker_models_folder: () => opening });
  const model = new SettingsModel();
  await model.load();
  expect(model.speakerPlace.downloadable).toBe(false);
  await model.openSpeakerFolder();
  expect(model.speakerError).toBe("Could not open the speaker models folder.");
  expect(model.error).toBe("");
  opening = null;
  await model.openSpeakerFolder();
  expect(model.speakerError).toBe("");
  ready = true;
  await model.recheckSpeakerModels();
  expect(model.speakerInstalled).toBe(true);
  expect(sent(core, "open_speaker_models_folder")).toHaveLength(2);
  model.dispose();
});

test("a save the core keeps is not said saved, and its refusal goes once the kept save lands", async () => {
  const busy = new CoreError("Another program is using the meeting database. Wait for it to finish, then try again.", "store-busy");
  let refuse = busy;
  settingsCore({
    update_settings: () => {
      if (refuse) throw refuse;
      return null;
    },
  });
  const model = new SettingsModel();
  await model.load();
  await model.set("audio_retention_days", 3);
  expect(model.saveState).toBe("kept");
  expect(model.error).toBe(
    "Could not save settings: Another program is using the meeting database. Wait for it to finish, then try again.",
  );
  noteKeptEdits({ edits: [{ sessionId: "", field: "settings", kind: "settings", title: "" }], refused: [] });
  expect(model.saveState).toBe("kept");
  noteKeptEdits({ edits: [], refused: [] });
  expect(model.saveState).toBe("");
  expect(model.error).toBe("");
  // Any other refusal is no kept save: neither "Saved" nor "Not saved yet".
  refuse = "Failed to update settings: injected failure";
  await model.set("audio_retention_days", 4);
  expect(model.saveState).toBe("failed");
  model.dispose();
});

// The first-run guide's behaviour, apart from its markup: which screen it is on, the access
// check, the audio choice, and the model screen's download or switch. Each flow reports its
// changes through `onChange(flow)`; the component copies the fields it draws.
import * as client from "./client.js";
import { errorKind, KINDS } from "./core_error.js";
import { formatCount } from "./format.js";
import { modelFileName, speechModels } from "./models.js";
import { errorText } from "./prompt_text.js";
import { listen } from "./shell.js";

export const STEP_KEY = "onboarding_step";

// The screen the guide opens at.
export function initialStep({ storedStep, returning, hasModel }) {
  if (returning || storedStep === "model") return hasModel ? "complete" : "model";
  return storedStep === "audio" ? "audio" : "welcome";
}

// The audio source a choice saves: microphone only is "Microphone"; meeting audio keeps an
// earlier "Both" or "SystemAudio" and turns "Microphone" into "Automatic".
export function chosenAudioSource(choice, stored) {
  if (choice === "microphone") return "Microphone";
  return stored === "Microphone" ? "Automatic" : stored;
}

// The percent a progress event gives for `fileName`, or null when it is not about it.
export function downloadPercent(payload, fileName) {
  if (payload?.model !== fileName) return null;
  const total = Number(payload.total);
  if (!(total > 0)) return null;
  return Math.round((Number(payload.downloaded) * 100) / total);
}

export class OnboardingFlow {
  step = "welcome";
  accessGranted = false;
  checking = false;
  saving = false;
  error = "";

  #hasModel;
  #returning;
  #onComplete;
  #storage;
  #onChange;

  constructor({ hasModel = false, returning = false, onComplete = () => {}, storage = globalThis.localStorage, onChange = () => {} }) {
    this.#hasModel = hasModel;
    this.#returning = returning;
    this.#onComplete = onComplete;
    this.#storage = storage;
    this.#onChange = onChange;
  }

  #changed() {
    this.#onChange(this);
  }

  start() {
    this.#goTo(initialStep({ storedStep: this.#storage.getItem(STEP_KEY), returning: this.#returning, hasModel: this.#hasModel }));
  }

  #goTo(step) {
    this.step = step;
    this.#changed();
    if (step === "audio") this.checkAccess();
    else if (step === "complete") this.#finish();
  }

  setUpAudio() {
    if (this.step === "welcome") this.#goTo("audio");
  }

  // Also run whenever the window gains focus, so coming back from the sound settings shows the
  // new access without a click. There is no permission to request: meeting audio is the
  // monitor of the sound output, ready as soon as the sound server has one.
  async checkAccess() {
    if (this.step !== "audio" || this.checking || this.saving) return;
    this.checking = true;
    this.error = "";
    this.#changed();
    try {
      this.accessGranted = Boolean(await client.checkScreenRecordingPermission());
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.checking = false;
      this.#changed();
    }
  }

  // choice: "meeting" or "microphone".
  async chooseAudio(choice) {
    if (this.saving) return;
    this.saving = true;
    this.error = "";
    this.#changed();
    let next = null;
    try {
      const settings = await client.getSettings();
      const source = chosenAudioSource(choice, settings.audio_source);
      if (source !== settings.audio_source) await client.updateSettings({ ...settings, audio_source: source });
      if (this.#hasModel) next = "complete";
      else {
        this.#storage.setItem(STEP_KEY, "model");
        next = "model";
      }
    } catch (error) {
      this.error = `Could not save your audio choice. ${errorText(error)}`;
    } finally {
      this.saving = false;
      this.#changed();
    }
    if (next) this.#goTo(next);
  }

  // The model screen's own completion.
  modelReady() {
    this.#goTo("complete");
  }

  #finish() {
    this.#storage.removeItem(STEP_KEY);
    this.#onComplete();
  }
}

// The model screen's line for a failed download. Only a failure the core marks as one no
// connection would cure (the server answered, or the file itself was wrong) leaves out the
// advice to try again when connected.
export function downloadFailureText(error) {
  const text = errorText(error);
  if (errorKind(error) === KINDS.badDownload) return `Download couldn’t finish. ${text}`;
  return `Download couldn’t finish. Try again when you’re connected. ${text}`;
}

// The reasons the core gives for a model file it does not use (`unused_reason_name`).
export const UNUSED_REASONS = Object.freeze({
  name: "name",
  size: "size",
  content: "content",
  damaged: "damaged",
  kind: "kind",
  unreadable: "unreadable",
});

// Why a `ggml-*.bin` file found in the models folder is not offered (an entry of
// `speech_models_place`'s `unused`).
export function unusedModelText(file) {
  const name = String(file?.name ?? "");
  const model = speechModels.find((m) => modelFileName(m.id) === name)?.name ?? "";
  if (file?.reason === UNUSED_REASONS.size)
    return `${name} in the models folder is not used: it is ${formatCount(file.size)} bytes, and the ${model} model’s file is ${formatCount(file.expectedSize)} bytes.`;
  if (file?.reason === UNUSED_REASONS.content)
    return `${name} in the models folder is not used: it has the ${model} model’s size but is not a ggml model file.`;
  if (file?.reason === UNUSED_REASONS.damaged)
    return `${name} in the models folder is not used: it has the ${model} model’s size but not its published content, so it is damaged or incomplete. Download the model again or replace the file.`;
  if (file?.reason === UNUSED_REASONS.unreadable)
    return `${name} in the models folder is not used: it cannot be read (${String(file.cause ?? "")}). Check the file’s permissions or the disk, or replace the file.`;
  if (file?.reason === UNUSED_REASONS.kind)
    return `${name} in the models folder is not used: it is not a regular file. Remove it and place the ${model} model’s file there.`;
  return `${name} in the models folder is not used: its name is not one of the four accepted files.`;
}

// What a returning user's model screen says of the selected model's file, from what
// `speech_models_place` found under its name: a file there that is not used is damaged (or cannot
// be read), not missing.
export function restoreText(model, unused) {
  const file = (Array.isArray(unused) ? unused : []).find((f) => f?.name === modelFileName(model));
  const state = !file ? "is missing" : file.reason === UNUSED_REASONS.unreadable ? "cannot be read" : "is damaged";
  return `The selected ${model} model ${state}. Download it again or use another installed model.`;
}

// An accepted model file as the model screen lists it.
export const acceptedModelText = (file) => `${file.name} · ${formatCount(file.size)} bytes`;

export class ModelSetupFlow {
  downloading = false;
  switching = false;
  percent = 0;
  error = "";
  alternatives = [];
  // Where a model file downloaded by hand may be placed; empty until the core has said.
  modelsFolder = "";
  // The four files the core accepts there ({name, size}), and the sentences that say why each
  // other ggml-*.bin found there is not offered.
  acceptedFiles = [];
  unusedFiles = [];
  // What the returning user's screen says of the selected model's file.
  restore = "";

  #onComplete;
  #onChange;
  #gone = false;
  #unlisten = null;
  #checking = false;
  #downloadFailed = false;
  #finished = false;

  constructor({ model, onComplete = () => {}, onChange = () => {} }) {
    this.model = model;
    this.fileName = modelFileName(model);
    this.row = speechModels.find((m) => m.name === model) ?? null;
    this.#onComplete = onComplete;
    this.#onChange = onChange;
    this.restore = restoreText(model, []);
  }

  // A returning user may leave for the meetings without a model: recording stays refused, with
  // its sentence, until one is ready.
  leave() {
    if (this.downloading || this.switching) return;
    this.#finish();
  }

  get downloadLabel() {
    return this.row ? `Download ${this.model} · ${this.row.size}` : `Download ${this.model}`;
  }

  #changed() {
    if (!this.#gone) this.#onChange(this);
  }

  async start() {
    const unlisten = await listen("model-download-progress", ({ payload }) => {
      const percent = downloadPercent(payload, this.fileName);
      if (percent === null || this.#gone) return;
      this.percent = percent;
      this.#changed();
    });
    if (this.#gone) {
      unlisten();
      return;
    }
    this.#unlisten = unlisten;
    client.getAppDataDir().then(
      (dir) => {
        if (this.#gone || typeof dir !== "string" || !dir) return;
        this.modelsFolder = `${dir.replace(/\/+$/, "")}/models`;
        this.#changed();
      },
      () => {},
    );
    await this.refresh();
  }

  // Looks again at the installed models (at start and whenever the window regains focus, so a
  // file placed by hand shows without a restart): the selected one finishes the step, the
  // others are offered. Failures count as not installed.
  async refresh() {
    if (this.#gone || this.#checking || this.downloading || this.switching) return;
    this.#checking = true;
    try {
      const exists = (name) => client.checkModelExists(modelFileName(name)).then(Boolean, () => false);
      const others = speechModels.filter((m) => m.name !== this.model);
      const place = client.speechModelsPlace().catch(() => null);
      const [selected, ...installed] = await Promise.all([exists(this.model), ...others.map((m) => exists(m.name))]);
      const found = await place;
      if (this.#gone || this.downloading || this.switching) return;
      if (selected) {
        this.#finish();
        return;
      }
      this.alternatives = others.filter((_, i) => installed[i]);
      if (found) {
        this.acceptedFiles = Array.isArray(found.files) ? found.files : [];
        this.unusedFiles = Array.isArray(found.unused) ? found.unused.map(unusedModelText) : [];
        this.restore = restoreText(this.model, found.unused);
      }
      // A model found since a download failed makes that failure old news.
      if (this.#downloadFailed && this.alternatives.length > 0) {
        this.error = "";
        this.#downloadFailed = false;
      }
      this.#changed();
    } finally {
      this.#checking = false;
    }
  }

  #finish() {
    if (this.#finished || this.#gone) return;
    this.#finished = true;
    this.#onComplete();
  }

  destroy() {
    this.#gone = true;
    this.#unlisten?.();
    this.#unlisten = null;
  }

  async download() {
    if (this.downloading || this.switching) return;
    this.downloading = true;
    this.error = "";
    this.#downloadFailed = false;
    this.percent = 0;
    this.#changed();
    let done = false;
    try {
      await client.downloadModel(this.fileName);
      done = true;
    } catch (error) {
      this.error = downloadFailureText(error);
      this.#downloadFailed = true;
    } finally {
      this.downloading = false;
      this.#changed();
    }
    if (done) this.#finish();
  }

  async useInstalled(alternative) {
    if (this.switching || this.downloading) return;
    this.switching = true;
    this.error = "";
    this.#changed();
    let done = false;
    try {
      if (!(await client.checkModelExists(modelFileName(alternative.name))))
        throw `${alternative.name} is no longer installed.`;
      const settings = await client.getSettings();
      await client.updateSettings({ ...settings, model: alternative.name });
      done = true;
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.switching = false;
      this.#changed();
    }
    if (done) this.#finish();
  }
}

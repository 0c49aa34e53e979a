// The settings screen's state and routines, kept apart from its markup so they run without a
// page. Every change saves the whole record through client.updateSettings, which sends one
// record at a time and always the newest.
import * as client from "./client.js";
import * as settingsClient from "./settings_client.js";
import { modelFileName, speechModels, defaultOpenAiModel } from "./models.js";
import { errorText } from "./prompt_text.js";
import { listen } from "./shell.js";
import { isStoreRefusal } from "./store_refusal.js";
import { keptEdits } from "./stores/kept_edits.js";
import { words } from "./platform_words.js";

// What the form shows until the stored record arrives (and keeps, read-only, if it never does).
export function defaultSettings() {
  return {
    model: "Base",
    language: "auto",
    export_format: "Markdown",
    audio_source: "Automatic",
    automatic_summaries: false,
    openai_model: defaultOpenAiModel,
    ai: {
      provider: "openai",
      anthropic_model: "claude-sonnet-5-5",
      custom_model: "",
      custom_base_url: "",
      custom_protocol: "chat_completions",
      custom_json_mode: false,
      custom_token_field: "max_tokens",
    },
    detect_meetings: true,
    use_calendar: false,
    reminder_timing: "at_due_date",
    obsidian_vault_path: null,
    obsidian_notes_folder: "Meetings",
    obsidian_people_folder: "People",
    obsidian_projects_folder: "Projects",
    obsidian_auto_export: false,
    live_transcription: true,
    speaker_labels: true,
    retain_audio: true,
    audio_retention_days: 1,
  };
}

// [label, stored value] of each list.
export const audioSources = [
  ["Automatic · recommended", "Automatic"],
  ["Microphone + system audio", "Both"],
  ["System audio · microphone excluded", "SystemAudio"],
  ["Microphone only", "Microphone"],
];
export const languages = [
  ["Auto-detect", "auto"],
  ["English", "en"],
  ["Spanish", "es"],
  ["French", "fr"],
  ["German", "de"],
  ["Italian", "it"],
  ["Portuguese", "pt"],
  ["Japanese", "ja"],
  ["Chinese", "zh"],
  ["Korean", "ko"],
];
export const exportFormats = [
  ["Markdown", "Markdown"],
  ["Plain Text", "Txt"],
];
export const reminderTimings = [
  ["On due date", "at_due_date"],
  ["One day before", "one_day_before"],
  ["One hour before", "one_hour_before"],
  ["Disabled", "disabled"],
];
export const retentionDays = Array.from({ length: 30 }, (_, i) => [`${i + 1} ${i === 0 ? "day" : "days"}`, i + 1]);

export const calendarDeniedText = `Calendar access was denied. Open ${words.calendarAccessPlace} and enable Quorla, then try again.`;

// The note under the calendar switch while access is missing; null when there is nothing to say.
export function calendarNote(useCalendar, status) {
  if (!useCalendar || status === "authorized") return null;
  return `Calendar access is ${String(status).replace("_", " ")}. Enable it in ${words.calendarAccessPlace}.`;
}

// A speech model row's radio is checked for its id ("tiny") or its display name ("Tiny").
export function modelSelected(settingsModel, row) {
  const value = String(settingsModel ?? "");
  return value === row.id || value === row.id.charAt(0).toUpperCase() + row.id.slice(1);
}

// Binary units: 1536 gives "1.5 KB", 1048576 gives "1 MB".
export function formatDownloadSize(bytes) {
  const value = Number(bytes) || 0;
  if (value <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let unit = 0;
  while (unit < units.length - 1 && value >= 1024 ** (unit + 1)) unit += 1;
  const scaled = Math.round((value / 1024 ** unit) * 10) / 10;
  return `${String(scaled).replace(/\.0$/, "")} ${units[unit]}`;
}

const SAVE_PREFIX = "Could not save settings: ";

// The status line beside "Done": "Saved" only once a change of this screen was stored.
export function settingsStatus({ loading, loaded, aiDirty, saving, changesSaved, saveState = "" }) {
  if (loading) return "Loading…";
  if (!loaded) return "";
  if (aiDirty) return "Unsaved AI changes";
  if (saving) return "Saving…";
  // A save the core keeps is not stored yet; after any other refusal the error line speaks.
  if (saveState === "kept") return "Not saved yet";
  if (saveState === "failed") return "";
  return changesSaved ? "Saved" : "";
}

export class SettingsModel {
  settings = defaultSettings();
  // True once get_settings has answered: before that a save would store the defaults (among
  // them one day of retention, which deletes kept audio at once), so the form stays read-only.
  loaded = false;
  loading = true;
  saving = false;
  // True once a change made on this screen was stored (by a save here or by the AI section):
  // before that, nothing was saved and the status line says nothing.
  changesSaved = false;
  error = "";
  // Why the last save is not stored: "kept" while the core keeps it (the store refused it as
  // busy or full and saves it by itself), "failed" for any other refusal, "" once stored.
  saveState = "";
  speakerInstalled = false;
  speakerDownloading = false;
  // Where the speaker models go and their exact files ({folder, files, downloadable}); null
  // until known. Where they cannot be downloaded, the user places them there by hand.
  speakerPlace = null;
  // A failure of the speaker row's own button, shown beside it.
  speakerError = "";
  screenGranted = false;
  screenRequesting = false;
  // Whether the sound server answers, as the audio-source status reads it; taken as answering
  // until an answer says otherwise.
  soundServer = true;
  calendarStatus = "not_determined";
  calendarRequesting = false;
  downloaded = Object.fromEntries(speechModels.map((row) => [row.id, false]));
  downloadingModel = null;
  progress = { downloaded: 0, total: 0 };

  #onChange;
  #alert;
  #savesRunning = 0;
  #subscriptions = [];
  #gone = false;
  #seenKept = false;
  #keptSubscription;

  constructor({ onChange = () => {}, alert = (text) => globalThis.alert(text) } = {}) {
    this.#onChange = onChange;
    this.#alert = alert;
    // A kept save that lands takes its refusal with it.
    this.#keptSubscription = keptEdits.subscribe(({ edits }) => {
        const kept = edits.some((edit) => edit.kind === "settings");
        if (kept) this.#seenKept = true;
        else if (this.#seenKept && this.saveState === "kept") {
          this.#seenKept = false;
          this.saveState = "";
          this.error = "";
          this.#changed();
        }
      });
  }

  #changed() {
    if (!this.#gone) this.#onChange(this);
  }

  get readOnly() {
    return !this.loaded;
  }

  // The ordered first load (and the retry after a failed get_settings), then the events.
  async load() {
    this.loading = true;
    this.error = "";
    this.#changed();
    try {
      if (!this.loaded) {
        this.settings = await client.getSettings();
        this.loaded = true;
      }
      this.speakerInstalled = Boolean(await settingsClient.speakerModelsReady());
      this.speakerPlace = await settingsClient.speakerModelsPlace();
      this.screenGranted = Boolean(await client.checkScreenRecordingPermission());
      this.calendarStatus = await settingsClient.getCalendarAuthStatus();
      await this.#checkModels();
    } catch (error) {
      this.error = `Could not load settings: ${errorText(error)}`;
    }
    this.loading = false;
    this.#changed();
    if (this.#subscriptions.length === 0) await this.#subscribe();
    if (this.loaded) await this.recheckSoundServer();
  }

  // The sound server may start or stop while the screen is open: read again when the window
  // comes back into focus. A failed read changes nothing (the status beside the sidebar says it).
  async recheckSoundServer() {
    try {
      const info = await client.getAudioDeviceInfo();
      this.soundServer = info?.soundServer !== false;
    } catch (error) {
      console.error("Failed to check the sound server:", error);
    }
    this.#changed();
  }

  async #checkModels() {
    for (const row of speechModels) {
      this.downloaded = { ...this.downloaded, [row.id]: Boolean(await client.checkModelExists(modelFileName(row.id))) };
    }
  }

  async #subscribe() {
    const wanted = [
      ["model-download-progress", (payload) => {
        this.progress = { total: Number(payload?.total) || 0, downloaded: Number(payload?.downloaded) || 0 };
        this.#changed();
      }],
      ["model-download-complete", async () => {
        this.downloadingModel = null;
        this.#changed();
        try {
          await this.#checkModels();
        } catch (error) {
          console.error("Failed to check speech models:", error);
        }
        this.#changed();
      }],
    ];
    for (const [event, handle] of wanted) {
      const stop = await listen(event, (detail) => handle(detail.payload));
      // Gone while the subscription was being made: release it at once.
      if (this.#gone) stop();
      else this.#subscriptions.push(stop);
    }
  }

  dispose() {
    this.#gone = true;
    this.#keptSubscription?.();
    this.#keptSubscription = undefined;
    for (const stop of this.#subscriptions.splice(0)) stop();
  }

  // Sends the whole record as it is now.
  async save() {
    if (!this.loaded) return;
    this.#savesRunning += 1;
    this.saving = true;
    this.error = "";
    this.#changed();
    try {
      await client.updateSettings({ ...this.settings });
      this.changesSaved = true;
      this.saveState = "";
    } catch (error) {
      this.error = SAVE_PREFIX + errorText(error);
      this.saveState = isStoreRefusal(error) ? "kept" : "failed";
    }
    this.#savesRunning -= 1;
    this.saving = this.#savesRunning > 0;
    this.#changed();
  }

  // One field changed, then saved.
  set(field, value) {
    if (!this.loaded) return Promise.resolve();
    this.settings = { ...this.settings, [field]: value };
    return this.save();
  }

  // The AI section saved some fields itself.
  merge(partial) {
    if (partial && typeof partial === "object") {
      this.settings = { ...this.settings, ...partial };
      this.changesSaved = true;
    }
    this.#changed();
  }

  async setUseCalendar(on) {
    if (!this.loaded) return;
    if (!on) return this.set("use_calendar", false);
    try {
      this.calendarStatus = await settingsClient.getCalendarAuthStatus();
      this.#changed();
      if (this.calendarStatus !== "authorized") {
        if (this.calendarStatus === "denied" || this.calendarStatus === "restricted") {
          this.#alert(calendarDeniedText);
          return;
        }
        this.calendarRequesting = true;
        this.#changed();
        try {
          const granted = await settingsClient.requestCalendarAccess();
          this.calendarStatus = await settingsClient.getCalendarAuthStatus();
          if (!granted || this.calendarStatus !== "authorized") return;
        } finally {
          this.calendarRequesting = false;
          this.#changed();
        }
      }
    } catch (error) {
      console.error("Calendar access check failed:", error);
      return;
    }
    await this.set("use_calendar", true);
  }

  async downloadModel(row) {
    this.downloadingModel = row.id;
    this.progress = { downloaded: 0, total: 0 };
    this.#changed();
    try {
      await client.downloadModel(modelFileName(row.id));
    } catch (error) {
      this.error = `Speech model download failed: ${errorText(error)}`;
      this.downloadingModel = null;
    }
    this.#changed();
  }

  async downloadSpeakerModels() {
    this.speakerDownloading = true;
    this.speakerError = "";
    this.#changed();
    try {
      await settingsClient.downloadSpeakerModels();
      this.speakerInstalled = Boolean(await settingsClient.speakerModelsReady());
    } catch (error) {
      this.speakerError = `Speaker model download failed: ${errorText(error)}`;
    }
    this.speakerDownloading = false;
    this.#changed();
  }

  async openSpeakerFolder() {
    this.speakerError = "";
    this.#changed();
    try {
      await settingsClient.openSpeakerModelsFolder();
    } catch (error) {
      this.speakerError = errorText(error);
    }
    this.#changed();
  }

  // The window came back into focus: the speaker model files may have been placed meanwhile.
  async recheckSpeakerModels() {
    if (this.loading || this.speakerDownloading) return;
    try {
      this.speakerInstalled = Boolean(await settingsClient.speakerModelsReady());
      if (this.speakerInstalled) this.speakerError = "";
    } catch (error) {
      console.error("Failed to check speaker models:", error);
    }
    this.#changed();
  }

  get screenWarning() {
    return this.settings.audio_source !== "Microphone" && !this.screenGranted;
  }

  // No sound server, where the meeting-audio box (which says so first) is not shown: the
  // microphone is reached through the sound server too.
  get soundServerMissing() {
    return !this.soundServer && !this.screenWarning;
  }

  async requestScreenAccess() {
    this.screenRequesting = true;
    this.error = "";
    this.#changed();
    try {
      this.screenGranted = Boolean(await settingsClient.requestScreenRecordingPermission());
      if (!this.screenGranted) await settingsClient.openAudioPrivacySettings(false);
    } catch (error) {
      this.error = errorText(error);
    }
    this.screenRequesting = false;
    this.#changed();
  }

  // The window came back into focus: access may have been granted meanwhile.
  async recheckScreenAccess() {
    if (this.settings.audio_source === "Microphone" || this.screenRequesting) return;
    try {
      this.screenGranted = Boolean(await client.checkScreenRecordingPermission());
    } catch (error) {
      this.error = errorText(error);
    }
    this.#changed();
  }
}

// The recording screen's behaviour, apart from its markup: the level meter, the live-caption
// feed, the capture-device line and the texts of the recording notices.
import { get } from "svelte/store";
import * as client from "./client.js";
import { errorKind, KINDS } from "./core_error.js";
import { words } from "./platform_words.js";
import { asSentence, errorText } from "./prompt_text.js";
import { listen } from "./shell.js";
import { captionNotice, recordingSessionId } from "./stores/recording.js";

export const DEFAULT_CAPTION_STATUS = "Live captions are provisional; speaker labels are refined after recording.";
export const REMINDER_INTERVAL = 1800;
export const LIVE_WINDOW = 120;
export const FOLLOW_DISTANCE = 40;

const NOISE_FLOOR = 0.0002;
const INITIAL_PEAK = 0.005;
const MIN_SPAN = 0.003;
const HISTORY = 32;
export const SOURCE_METER_MAX = 0.15;

const pad = (n) => String(n).padStart(2, "0");

// The recording clock: 04:07, or 01:05:09 from the first hour on.
export function formatElapsed(seconds) {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${pad(h)}:${pad(m)}:${pad(s)}` : `${pad(m)}:${pad(s)}`;
}

// The word beside a source meter: a lost source says so, whatever its level, and one whose
// first audio has not arrived yet says that it is starting.
export function meterWord(level, lost, starting = false) {
  if (lost) return "Lost";
  if (starting) return "Starting…";
  return level > NOISE_FLOOR ? "Signal" : "Quiet";
}

// The device warning as shown: an automatic recording whose meeting audio still arrives says
// that it goes on; one whose meeting audio is lost does not.
export function deviceWarningLine(warning, mode, systemAudioLost) {
  if (!warning) return "";
  const said = asSentence(warning);
  return captureKind(mode) === "automatic" && !systemAudioLost ? `${said} Meeting audio continues.` : said;
}

// "system", "microphone", "automatic", "both" or the value itself, from either spelling.
export function captureKind(mode) {
  switch (mode) {
    case "system_audio":
    case "SystemAudio":
      return "system";
    case "microphone":
    case "Microphone":
      return "microphone";
    case "automatic":
    case "Automatic":
      return "automatic";
    default:
      return mode ?? "";
  }
}

// `microphoneLost`: the recording uses a microphone but has none (the core's `microphoneLost`).
export function testInstruction(mode, microphoneLost) {
  const kind = captureKind(mode);
  const meetingAudio = kind === "system" || (kind !== "microphone" && microphoneLost === true);
  const what = meetingAudio
    ? "Play a short spoken clip and watch the meeting audio meter."
    : "Say a sentence or two and watch the microphone meter.";
  return `${what} Stop after about 15 seconds to see your saved transcript.`;
}

// What a failed start lacked, from the kind of its error.
const PERMISSION_HINTS = {
  [KINDS.systemAudioRefused]: "screen",
  [KINDS.microphoneRefused]: "microphone",
  [KINDS.noMicrophone]: "input",
};
export const permissionHintFor = (error) => PERMISSION_HINTS[errorKind(error)] ?? "";

export function autoStopText(reason, maxHours) {
  if (reason === "sleep") return `Recording stopped because ${words.theComputer} went to sleep.`;
  if (reason === "low_disk") return "Recording stopped because disk space was low. Your audio was saved.";
  return maxHours > 0 ? `Recording stopped at the ${maxHours}-hour limit.` : "Recording stopped at the maximum duration.";
}

// What ends a recording by itself: the time limit, and sleep only where the core hears of it.
const sleepClause = (sleepWatched) => (sleepWatched ? ` or when ${words.theComputer} goes to sleep` : "");

export function reminderText(maxHours, sleepWatched = false) {
  const base = "Keep capturing this meeting, or stop and save what you have.";
  return maxHours > 0 ? `${base} Quorla stops at ${maxHours} hours${sleepClause(sleepWatched)}.` : base;
}

// The recording screen's line under the time; empty without a known limit.
export const stopLimitText = (maxHours, sleepWatched = false) =>
  maxHours > 0 ? `Stops after ${maxHours} hours${sleepClause(sleepWatched)}.` : "";

const asNumber = (value) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// The adaptive level meter: 32 smoothed values in 0..1, oldest first.
export class LevelMeter {
  history = new Array(HISTORY).fill(0);
  peak = INITIAL_PEAK;
  smoothed = 0;
  microphone = 0;
  system = 0;
  // Until the core says a source's first audio arrived.
  microphoneStarting = true;
  systemStarting = true;
  count = 0;

  push(payload) {
    const level = asNumber(payload?.level);
    this.microphone = asNumber(payload?.microphoneLevel);
    this.system = asNumber(payload?.systemLevel);
    this.microphoneStarting = payload?.microphoneStarting === true;
    this.systemStarting = payload?.systemStarting === true;
    this.peak = level > this.peak ? level : this.peak * 0.998 + 0.00001;
    const span = Math.max(this.peak - NOISE_FLOOR, MIN_SPAN);
    const fraction = Math.min(1, Math.max(0, level - NOISE_FLOOR) / span);
    this.smoothed = this.smoothed * 0.3 + Math.sqrt(fraction) * 0.7;
    this.history = [...this.history.slice(1), this.smoothed];
    this.count += 1;
    if (this.count <= 5 || this.count % 200 === 0)
      console.info(`[audio-level] #${this.count} raw=${level.toFixed(6)} peak=${this.peak.toFixed(6)}`);
  }
}

export const barHeight = (value) => Math.max(4, value * 30);

// Whether a scroll region is close enough to its bottom to keep following new passages.
export const nearBottom = ({ scrollHeight, scrollTop, clientHeight }) =>
  scrollHeight - scrollTop - clientHeight < FOLLOW_DISTANCE;

// Live passages of one recording, fetched by cursor. At most one request runs at a time;
// requests asked for meanwhile collapse into one more pass, so passages arrive in cursor
// order without gaps or doubles.
export class CaptionFeed {
  segments = [];
  cursor = 0;

  #sessionId;
  #onChange;
  #onError;
  #wanted = false;
  #running = false;
  #closed = false;

  constructor({ sessionId, onChange = () => {}, onError = () => {} }) {
    this.#sessionId = sessionId;
    this.#onChange = onChange;
    this.#onError = onError;
  }

  close() {
    this.#closed = true;
  }

  #current() {
    return !this.#closed && get(recordingSessionId) === this.#sessionId;
  }

  async fetch() {
    if (!this.#sessionId || this.#closed) return;
    this.#wanted = true;
    if (this.#running) return;
    this.#running = true;
    // A backlog of pages (a screen opened late in a long recording) is drawn once, when the
    // loop has caught up, not once per page.
    let added = false;
    try {
      while (this.#wanted) {
        this.#wanted = false;
        const page = await client.getLiveCaptions(this.#sessionId, this.cursor);
        if (!this.#current()) return;
        const segments = Array.isArray(page?.segments) ? page.segments : [];
        // An empty page keeps the cursor where it was.
        if (segments.length > 0) {
          this.segments = [...this.segments, ...segments];
          if (Number.isFinite(page?.cursor)) this.cursor = page.cursor;
          added = true;
        }
        if (page?.has_more) this.#wanted = true;
      }
    } catch (error) {
      if (!this.#closed) this.#onError(errorText(error));
    } finally {
      this.#running = false;
      if (added && !this.#closed) this.#onChange(this);
    }
  }
}

export const isCurrentRecordingDevice = (info, sessionId) => Boolean(sessionId) && info?.sessionId === sessionId;

// Everything one recording screen follows: captions, levels and the capture device. It is
// made for one recording id and never reused.
export class RecordingViewModel {
  captionStatus = DEFAULT_CAPTION_STATUS;
  liveEnabled = true;
  cloudHidden = false;
  deviceName = "";
  captureMode = "";
  deviceWarning = "";
  microphoneLost = false;
  systemAudioLost = false;

  #sessionId;
  #onChange;
  #unlisten = [];
  #closed = false;

  constructor({ sessionId, onChange = () => {} }) {
    this.#sessionId = sessionId;
    this.#onChange = onChange;
    this.meter = new LevelMeter();
    this.feed = new CaptionFeed({
      sessionId,
      onChange: () => this.#changed(),
      onError: (text) => {
        this.captionStatus = text;
        this.#changed();
      },
    });
  }

  get segments() {
    return this.feed.segments;
  }

  #changed() {
    if (!this.#closed) this.#onChange(this);
  }

  #current(sessionId) {
    return !this.#closed && sessionId === get(recordingSessionId);
  }

  // Subscribes in order, stopping as soon as the screen went away meanwhile.
  async #subscribe(event, handler) {
    const unlisten = await listen(event, ({ payload }) => handler(payload));
    if (this.#closed) {
      unlisten();
      return false;
    }
    this.#unlisten.push(unlisten);
    return true;
  }

  #captionNotice(payload, live) {
    if (!this.#current(payload?.sessionId)) return;
    const text = payload.error || payload.message;
    if (text) {
      this.captionStatus = text;
      this.#changed();
    }
    if (live && payload.live === true) this.feed.fetch();
  }

  #level(payload) {
    if (!this.#current(payload?.sessionId)) return;
    this.meter.push(payload);
    this.#changed();
  }

  #device(info) {
    if (this.#closed || !isCurrentRecordingDevice(info, get(recordingSessionId))) return;
    this.#takeDevice(info);
    console.info(`[audio-device] ${this.captureMode}: ${this.deviceName}`);
    this.#changed();
  }

  #takeDevice(info) {
    this.deviceName = info.deviceName || "Unknown";
    this.captureMode = info.mode || "";
    this.deviceWarning = info.warning || "";
    this.microphoneLost = info.microphoneLost === true;
    this.systemAudioLost = info.systemAudioLost === true;
  }

  async start() {
    if (!(await this.#subscribe("transcript-updated", (p) => this.#captionNotice(p, true)))) return;
    if (!(await this.#subscribe("live-status", (p) => this.#captionNotice(p, false)))) return;
    const notice = get(captionNotice);
    if (notice?.sessionId === this.#sessionId) this.#captionNotice({ sessionId: notice.sessionId, error: notice.text }, false);
    await this.feed.fetch();
    if (this.#closed) return;
    if (!(await this.#subscribe("audio-level", (p) => this.#level(p)))) return;
    if (!(await this.#subscribe("audio-device-info", (p) => this.#device(p)))) return;
    try {
      const [info, settings] = await Promise.all([client.getAudioDeviceInfo(), client.getSettings()]);
      if (this.#closed) return;
      this.liveEnabled = settings?.live_transcription !== false;
      this.cloudHidden = settings?.ai?.summary_method !== "api_key";
      if (isCurrentRecordingDevice(info?.active, get(recordingSessionId))) {
        this.#takeDevice(info.active);
      } else if (!this.deviceName) {
        this.captureMode = settings?.audio_source ?? "";
        this.deviceName =
          settings?.audio_source === "SystemAudio" ? "System Audio (microphone excluded)" : (info?.defaultDevice ?? "");
      }
      this.#changed();
    } catch (error) {
      console.error("Could not load capture device details:", error);
    }
  }

  destroy() {
    this.#closed = true;
    this.feed.close();
    for (const unlisten of this.#unlisten) unlisten();
    this.#unlisten = [];
  }
}

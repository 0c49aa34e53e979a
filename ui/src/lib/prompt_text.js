// Texts of the meeting prompt and of the audio-source status.
import { withoutBidiControls } from "./bidi.js";
import { words } from "./platform_words.js";

// The prompt's sentence in two pieces: the name it is about (an app's, or a calendar event's
// title, which comes from outside) and the words after it. The name has its bidirectional
// controls dropped; the prompt shows it isolated from the words after it.
export function promptParts({ variant = "start", appName = "", meetingTitle = "", startsInSecs = 0 }) {
  if (variant === "end") return { name: withoutBidiControls(appName), rest: " meeting ended - Stop recording?" };
  if (variant === "scheduled") {
    const name = withoutBidiControls(meetingTitle) || "Your meeting";
    if (!(startsInSecs > 0)) return { name, rest: " has started - Start recording?" };
    return { name, rest: ` starts in ${Math.max(1, Math.round(startsInSecs / 60))} min - Start recording?` };
  }
  return { name: withoutBidiControls(appName), rest: " is running - Start recording?" };
}

export function promptMessage(prompt) {
  const { name, rest } = promptParts(prompt);
  return name + rest;
}

export function sourceLabel(value) {
  const key = String(value || "automatic").replaceAll("_", "").toLowerCase();
  switch (key) {
    case "both":
      return "Microphone + system audio";
    case "microphone":
      return "Microphone only";
    case "systemaudio":
      return "System audio only · microphone excluded";
    default:
      return "Automatic · microphone + system audio";
  }
}

// The recording screen's source line: the capture mode, then what the device name adds to it
// (its microphone part; nothing for system audio alone, which the mode already names).
export function deviceLine(mode, deviceName) {
  const label = sourceLabel(mode);
  const kind = String(mode || "automatic").replaceAll("_", "").toLowerCase();
  if (kind === "systemaudio") return label;
  const microphone = kind === "microphone" ? deviceName : String(deviceName).replace(/ \+ System Audio$/, "");
  return microphone ? `${label} · ${microphone}` : label;
}

// What the audio-source status and the audio settings say while no sound server answers.
export const noSoundServerLine = `No sound server answers on ${words.thisComputer}`;

// Where meeting audio access is missing (the guide's audio step, the audio settings): only
// while no sound server answers, since meeting audio is the monitor of its output.
export const noSoundServerText = `${noSoundServerLine}. Quorla captures meeting audio from the monitor of your sound output, so start ${words.soundServers} and select an output device, then check access again.`;

// The status line of an answer of get_audio_device_info; `active` is the running recording's
// record when it belongs to the recording the page knows, else null.
export function audioStatus(info, active) {
  const label = sourceLabel(active ? active.mode : info?.source);
  let detail;
  if (active?.deviceName) detail = active.deviceName;
  else if (info?.source === "SystemAudio") detail = "Your microphone is excluded";
  else detail = `Input: ${info?.defaultDevice}`;
  let warning = "";
  if (active?.warning) warning = active.warning;
  // Without a sound server no device can be selected: the server is what is missing.
  else if (info?.soundServer === false) warning = noSoundServerLine;
  else if (info?.source !== "SystemAudio" && info?.defaultDevice === "None") warning = `No microphone selected on ${words.thisComputer}`;
  return { label, detail, warning };
}

// An event payload names its meeting as a bare string or as `sessionId`.
export function payloadSessionId(payload) {
  if (typeof payload === "string") return payload;
  return payload?.sessionId ?? null;
}

export function errorText(error) {
  return String(error);
}

// `text` as a sentence of its own: it keeps its closing mark, or gets a full stop, so that a
// sentence after it does not run into it.
export function asSentence(text) {
  const trimmed = String(text).trimEnd();
  return /[.!?…]["”’)]?$/.test(trimmed) ? trimmed : `${trimmed}.`;
}

// `text` without its closing full stop, for a composed sentence that puts its own after it.
export function withoutFullStop(text) {
  return String(text).trimEnd().replace(/\.$/, "");
}

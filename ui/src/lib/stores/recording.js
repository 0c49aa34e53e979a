// The recording state as the core last reported it, and the action items shared by screens.
import { writable } from "svelte/store";
import { getRecordingState, updateTrayRecordingState } from "../client.js";
import { notePendingEnds, saveEventCount } from "./sessions.js";

export const isRecording = writable(false);
export const recordingSessionId = writable(null);
export const recordingDuration = writable(0);
export const actionItems = writable([]);
// The newest live-caption notice, { sessionId, text }, kept from the moment the core sends it:
// a worker that cannot load its model says so before the recording screen has opened.
export const captionNotice = writable(null);

// Asks the core for its recording state and, once it answers, has the tray's record item show
// it: the two answers, for syncRecordingState. The start-up asks this with its first questions.
export function askRecordingState() {
  const asOf = saveEventCount();
  const state = getRecordingState();
  // Meetings stopped before this page listened whose end the store has not taken yet, taken as
  // soon as the answer is in: the first screen shows them so when it draws them.
  state.then((answer) => notePendingEnds(answer?.pendingEnds, asOf), () => {});
  const tray = state.then((answer) => updateTrayRecordingState(Boolean(answer?.isRecording)));
  // A failed read is reported through `state`; the tray's copy of it must not go unhandled.
  tray.catch(() => {});
  return { state, tray };
}

// Reads the core's recording state into the stores (`asked`: answers already asked for). Resolves
// with the state record plus the values the page keeps for itself; the tray's answer is left
// to the caller.
export async function readRecordingState(asked) {
  const state = await asked.state;
  const recording = Boolean(state?.isRecording);
  isRecording.set(recording);
  recordingSessionId.set(state?.sessionId ?? null);
  const seconds = Number(state?.maxRecordingSeconds);
  return {
    state,
    maxRecordingHours: Number.isFinite(seconds) ? seconds / 3600 : 0,
    lowDisk: recording && Boolean(state?.lowDiskWarning),
    // Whether a recording stops when the computer goes to sleep (the core hears of it).
    sleepWatched: state?.sleepWatched === true,
  };
}

// Reads the core's recording state into the stores and keeps the tray's record item in step
// (`asked`: answers already asked for, else it asks now). Resolves, once the tray has answered
// too, as readRecordingState.
export async function syncRecordingState(asked = askRecordingState()) {
  const synced = await readRecordingState(asked);
  await asked.tray;
  return synced;
}

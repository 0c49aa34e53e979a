// The recording state as the core last reported it, and the action items shared by screens.
import { writable } from "svelte/store";
import { getRecordingState, updateTrayRecordingState } from "../client.js";

export const isRecording = writable(false);
export const recordingSessionId = writable(null);
export const recordingDuration = writable(0);
export const actionItems = writable([]);

// Reads the core's recording state into the stores and keeps the tray's record item in step.
// Resolves with the state record plus the two values the page keeps for itself.
export async function syncRecordingState() {
  const state = await getRecordingState();
  const recording = Boolean(state?.isRecording);
  isRecording.set(recording);
  recordingSessionId.set(state?.sessionId ?? null);
  const seconds = Number(state?.maxRecordingSeconds);
  await updateTrayRecordingState(recording);
  return {
    state,
    maxRecordingHours: Number.isFinite(seconds) ? seconds / 3600 : 0,
    lowDisk: recording && Boolean(state?.lowDiskWarning),
  };
}

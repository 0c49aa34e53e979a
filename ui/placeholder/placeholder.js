// Asks the core for the recording state once, to show that commands reach it.
import { invoke } from "/__quorla/ipc.js";

const status = document.getElementById("core-status");
try {
  const state = await invoke("get_recording_state");
  status.textContent = state.isRecording ? "Recording in progress" : "Ready to record";
  status.className = "ready";
} catch (error) {
  status.textContent = `The core did not answer: ${error}`;
  status.className = "failed";
}

// The main page's start and stop routines: the only callers of start_recording and
// stop_recording. The page hands in its own state through `page`:
//   busy (get/set), onboarding(), showError(text), setPermissionHint(hint), sync(),
//   started(testRecordingId), ended()
import { get } from "svelte/store";
import * as client from "./client.js";
import { errorKind, KINDS } from "./core_error.js";
import { errorText, withoutFullStop } from "./prompt_text.js";
import { permissionHintFor } from "./recording_view.js";
import { navigate, openRecordedMeeting } from "./stores/navigation.js";
import { flushPendingSaves } from "./stores/pending.js";
import { isRecording, recordingDuration, recordingSessionId } from "./stores/recording.js";
import { upsertSession } from "./stores/sessions.js";

// The page's error line when open notes could not be saved before a recording ended.
export const notesNotSavedText = (error) =>
  `Notes could not be saved yet: ${withoutFullStop(errorText(error))}. Your local draft is retained.`;

// Resolves true when a recording is now running. A request while another start or stop
// runs, while recording, or while the first-run guide shows is ignored.
export async function startRecording(page, title = null, test = false) {
  if (page.busy || get(isRecording) || page.onboarding()) return false;
  page.busy = true;
  page.showError("");
  page.setPermissionHint("");
  try {
    await client.startRecording(null, title);
    await page.sync();
    if (!get(isRecording)) return false;
    const id = get(recordingSessionId);
    page.started(test ? id : null);
    recordingDuration.set(0);
    navigate("sessions", { subview: "recording" });
    // The recording runs whatever happens here; the list only learns of it sooner.
    try {
      upsertSession(await client.getSession(id));
    } catch (error) {
      console.error("Failed to load the new meeting:", error);
    }
    return true;
  } catch (error) {
    page.setPermissionHint(permissionHintFor(error));
    page.showError(`Could not start recording: ${errorText(error)}`);
    return false;
  } finally {
    page.busy = false;
  }
}

// Saves the open notes, then stops the recording it saw and opens the stopped meeting. A
// recording that changed while the notes were saved is left alone.
export async function stopRecording(page) {
  const expected = get(recordingSessionId);
  if (page.busy || !get(isRecording) || !expected) return;
  page.busy = true;
  try {
    try {
      await flushPendingSaves();
    } catch (error) {
      page.showError(notesNotSavedText(error));
    }
    if (get(recordingSessionId) !== expected) return;
    const id = await client.stopRecording(expected);
    page.ended();
    await page.sync();
    const meeting = await client.getSession(id);
    upsertSession(meeting);
    openRecordedMeeting(meeting);
  } catch (error) {
    // A stop that came after its recording ended has nothing to report.
    if (errorKind(error) !== KINDS.alreadyStopped) page.showError(`Could not stop recording: ${errorText(error)}`);
  } finally {
    page.busy = false;
  }
}

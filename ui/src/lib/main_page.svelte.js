// The main page's behaviour, apart from its markup: its start-up, what it does with the core's
// events, the meeting prompts, the recording notices' state and the summary-error banner.
// MainPage.svelte draws one instance; the start and stop routines (recording_routines.js) see
// the page through the members they name (busy, onboarding, showError, setPermissionHint, sync,
// started, ended).
import { get } from "svelte/store";
import * as client from "./client.js";
import { errorText, payloadSessionId } from "./prompt_text.js";
import * as routines from "./recording_routines.js";
import { REMINDER_INTERVAL } from "./recording_view.js";
import { listen, mainWindow, watchDialogs } from "./shell.js";
import { storeAccepted } from "./store_refusal.js";
import { currentSection, currentSession, currentSubview, navigate, openRecordedMeeting } from "./stores/navigation.js";
import { flushPendingSaves } from "./stores/pending.js";
import {
  actionItems,
  captionNotice,
  isRecording,
  readRecordingState,
  recordingDuration,
  recordingSessionId,
  syncRecordingState,
} from "./stores/recording.js";
import { loadKeptEdits, noteKeptEdits } from "./stores/kept_edits.js";
import { loadSessions, noteSaveStatus, upsertSession } from "./stores/sessions.js";

const HIDDEN_PROMPT = Object.freeze({ visible: false, appName: "", variant: "start" });

export async function bringWindowToFront() {
  try {
    await mainWindow.show();
    await mainWindow.unminimize();
    await mainWindow.setFocus();
  } catch (error) {
    console.error("Failed to show window:", error);
  }
}

// A stored prompt is drawn only where it fits the recording state: the end prompt while
// recording, the start and scheduled prompts while nothing records.
export const promptDrawn = (prompt, recording) =>
  prompt.visible && (prompt.variant === "end" ? recording : !recording);

// The still-recording reminder shows while recording, where no end prompt has taken its place.
export const reminderDrawn = (shown, recording, prompt) =>
  shown && recording && !(prompt.visible && prompt.variant === "end");

// The diagnostics question waits for a quiet moment on the dashboard after a first good meeting.
export const diagnosticsPromptShown = ({ consent, recording, prompt, section, sessions }) =>
  Boolean(consent?.available && !consent?.asked) &&
  !recording &&
  !prompt.visible &&
  section === "home" &&
  sessions.some((s) => s.status === "ready");

// The summary error once `error` arrived for `sessionId`; an empty error clears only that
// meeting's.
export function nextSummaryError(current, sessionId, error) {
  if (error) return current?.sessionId === sessionId && current?.error === error ? current : { sessionId, error };
  return current?.sessionId === sessionId ? null : current;
}

export class MainPageModel {
  loading = $state(true);
  showOnboarding = $state(false);
  onboardingComplete = $state(false);
  hasModel = $state(false);
  modelName = $state("Base");
  pageError = $state("");
  // What the start says of the store once (an empty file became a new store).
  storeNotice = $state("");
  permissionHint = $state("");
  #busy = $state(false);
  consent = $state(null);
  consentSaving = $state(false);
  consentError = $state("");
  meetingPrompt = $state({ ...HIDDEN_PROMPT });
  // A dialog of the shell is open (save, open, a confirmation): it is modal, so a prompt could be
  // neither seen nor answered. New prompts wait for it, and a drawn prompt's timer stands still.
  dialogOpen = $state(false);
  reminderThreshold = $state(REMINDER_INTERVAL);
  reminderShown = $state(false);
  maxRecordingHours = $state(0);
  sleepWatched = $state(false);
  autoStopNotice = $state(null);
  lowDisk = $state(false);
  testRecordingId = $state(null);
  summaryErrorState = $state(null);

  #scheduledEndTimer = null;
  #unsubscribes = [];
  // Calendar meetings this page has prompted for: each is shown once by this page. Whether the
  // window was raised for it, and whether a recording answered it, the core keeps.
  #scheduledShown = new Set();

  constructor() {
    // However a recording ends (stopped here, by the core, by a failure), its end lets through
    // the calendar meeting that fell due while it ran.
    let recordingWas = get(isRecording);
    this.#unsubscribes.push(
      isRecording.subscribe((recordingNow) => {
        const ended = recordingWas && !recordingNow;
        recordingWas = recordingNow;
        if (ended) this.#promptsReleased();
      }),
      watchDialogs((open) => {
        this.#pageDialog = open;
        this.#dialogsChanged();
      }),
    );
  }

  // The page's own dialogs, and the shell's question before quitting (which the core tells of).
  #pageDialog = false;
  #quitQuestion = false;
  #dialogsChanged() {
    const open = this.#pageDialog || this.#quitQuestion;
    const closed = this.dialogOpen && !open;
    this.dialogOpen = open;
    if (closed) this.#dialogClosed();
  }

  // What fell due behind the dialog: a meeting application in a call, else the calendar meeting.
  async #dialogClosed() {
    try {
      await this.checkActiveMeetings();
    } catch (error) {
      console.error("Failed to ask for meetings after a dialog:", error);
    }
  }

  // A start or stop of recording in flight holds prompts back; its end lets them through.
  get busy() {
    return this.#busy;
  }
  set busy(value) {
    const released = this.#busy && !value;
    this.#busy = value;
    if (released) this.#promptsReleased();
  }

  // --- What the recording routines see of the page.
  onboarding() {
    return this.showOnboarding;
  }
  showError(text) {
    this.pageError = text;
  }
  setPermissionHint(hint) {
    this.permissionHint = hint;
  }
  // `asked`: the recording state's answers when already asked for (the start-up's).
  async sync(asked) {
    this.#took(await syncRecordingState(asked));
  }
  #took(synced) {
    this.maxRecordingHours = synced.maxRecordingHours;
    this.sleepWatched = synced.sleepWatched;
    this.lowDisk = synced.lowDisk;
  }
  started(testId) {
    this.autoStopNotice = null;
    this.testRecordingId = testId;
    this.hidePrompt();
    this.#resetReminder();
  }
  ended() {
    this.recordingEndedReset();
  }

  startRecording = (title = null, { test = false } = {}) => routines.startRecording(this, title, test);
  stopRecording = () => routines.stopRecording(this);

  // The dashboard's record button returns to a running recording instead of starting one.
  recordOrView = () => {
    if (get(isRecording)) navigate("sessions", { subview: "recording" });
    else this.startRecording();
  };

  hidePrompt() {
    this.meetingPrompt = { ...HIDDEN_PROMPT };
  }

  #clearScheduledEnd() {
    if (this.#scheduledEndTimer) clearTimeout(this.#scheduledEndTimer);
    this.#scheduledEndTimer = null;
  }

  #resetReminder() {
    this.reminderThreshold = REMINDER_INTERVAL;
    this.reminderShown = false;
  }

  recordingEndedReset() {
    recordingDuration.set(0);
    this.#resetReminder();
    this.#clearScheduledEnd();
    if (this.meetingPrompt.variant === "end") this.hidePrompt();
  }

  setSummaryError = (sessionId, error) => {
    this.summaryErrorState = nextSummaryError(this.summaryErrorState, sessionId, error);
  };

  keepRecording = () => {
    this.reminderThreshold = get(recordingDuration) + REMINDER_INTERVAL;
    this.reminderShown = false;
  };

  viewStoppedMeeting = async () => {
    try {
      const meeting = await client.getSession(this.autoStopNotice?.sessionId);
      upsertSession(meeting);
      openRecordedMeeting(meeting);
    } catch (error) {
      this.pageError = `Could not open the meeting: ${errorText(error)}`;
    }
  };

  #promptsHeldBack() {
    return get(isRecording) || this.showOnboarding || this.busy || this.dialogOpen;
  }

  // `p.shown`: the core says a page drew this prompt before (this one, before it reloaded), so
  // the window was raised for it already.
  #showScheduledMeeting(p) {
    if (this.#promptsHeldBack() || !p?.id || this.#scheduledShown.has(p.id)) return;
    this.#scheduledShown.add(p.id);
    // The core remembers it across reloads, and a recording started now answers it there.
    client.noteScheduledMeetingShown(p.id).catch((error) => console.error("Failed to note the shown prompt:", error));
    this.meetingPrompt = {
      visible: true,
      appName: "Calendar",
      variant: "scheduled",
      eventId: p.id,
      meetingTitle: p.title || "Meeting",
      startsInSecs: Number(p.starts_in_secs) || 0,
      endsInSecs: Number(p.ends_in_secs) || 0,
      joinUrl: p.join_url || null,
    };
    if (p.shown !== true) bringWindowToFront();
  }

  // Prompts were held back (a recording, a start or stop in flight, the first-run guide) and may
  // show again: the core still has the calendar meeting that fell due meanwhile, whose event the
  // page let pass. One already shown, or dismissed, is not shown again.
  async #promptsReleased() {
    const blocked = () => this.#promptsHeldBack() || this.meetingPrompt.visible;
    if (blocked()) return;
    try {
      const scheduled = await client.getScheduledMeeting();
      if (scheduled && !blocked()) this.#showScheduledMeeting(scheduled);
    } catch (error) {
      console.error("Failed to ask for the scheduled meeting:", error);
    }
  }

  // What is going on when the page starts listening (or its guide ends): a meeting application
  // in a call, else the calendar meeting the core prompted for before the page could hear it.
  async checkActiveMeetings() {
    const blocked = () => this.#promptsHeldBack() || this.meetingPrompt.visible;
    if (blocked()) return;
    const apps = await client.getActiveMeetings();
    if (Array.isArray(apps) && apps.length > 0 && !blocked()) {
      this.meetingPrompt = { visible: true, appName: apps[0], variant: "start" };
      bringWindowToFront();
      return;
    }
    const scheduled = await client.getScheduledMeeting();
    if (scheduled && !blocked()) this.#showScheduledMeeting(scheduled);
  }

  completeOnboarding = async () => {
    localStorage.setItem("onboarding_complete", "true");
    this.showOnboarding = false;
    try {
      await this.checkActiveMeetings();
    } catch (error) {
      this.pageError = errorText(error);
    }
  };

  saveDiagnosticsChoice = async (enabled) => {
    if (this.consentSaving) return;
    this.consentSaving = true;
    this.consentError = "";
    try {
      this.consent = await client.setDiagnosticsConsent(enabled);
    } catch (error) {
      this.consentError = errorText(error);
    } finally {
      this.consentSaving = false;
    }
  };

  dismissPrompt = () => {
    const prompt = this.meetingPrompt;
    if (prompt.variant === "start" && prompt.appName) client.dismissMeetingPrompt(prompt.appName).catch(() => {});
    else if (prompt.variant === "scheduled" && prompt.eventId)
      client.dismissScheduledMeeting(prompt.eventId).catch(() => {});
    this.hidePrompt();
  };

  confirmPrompt = async () => {
    const prompt = this.meetingPrompt;
    if (prompt.variant === "end") {
      this.hidePrompt();
      await this.stopRecording();
      return;
    }
    const scheduled = prompt.variant === "scheduled";
    const title = scheduled ? prompt.meetingTitle : null;
    const endsInSecs = scheduled ? prompt.endsInSecs : 0;
    const started = await this.startRecording(title);
    if (started && prompt.eventId && endsInSecs > 0) {
      const endTitle = title || "Meeting";
      this.#clearScheduledEnd();
      this.#scheduledEndTimer = setTimeout(() => {
        this.#scheduledEndTimer = null;
        if (!get(isRecording)) return;
        this.meetingPrompt = { visible: true, appName: endTitle, variant: "end" };
        bringWindowToFront();
      }, (endsInSecs + 60) * 1000);
    }
  };

  #recordingProgress(p) {
    if (p?.sessionId !== get(recordingSessionId)) return;
    const duration = Number(p.duration);
    recordingDuration.set(Number.isFinite(duration) ? duration : 0);
    if (get(isRecording) && !this.reminderShown && get(recordingDuration) >= this.reminderThreshold) {
      this.reminderShown = true;
      bringWindowToFront();
    }
  }

  async #recordingAutoStopped(p) {
    const mine = p?.sessionId === get(recordingSessionId);
    const wasViewing = mine && get(currentSubview) === "recording";
    this.autoStopNotice = p;
    if (mine) {
      this.recordingEndedReset();
      flushPendingSaves().catch((error) => (this.pageError = routines.notesNotSavedText(error)));
    }
    try {
      await this.sync();
      const meeting = await client.getSession(p?.sessionId);
      upsertSession(meeting);
      if (!get(isRecording) && wasViewing && get(currentSubview) === "recording") openRecordedMeeting(meeting);
    } catch (error) {
      this.pageError = `Recording stopped, but the meeting could not refresh: ${errorText(error)}`;
    }
  }

  async #transcriptionComplete(p) {
    try {
      await this.sync();
      const id = payloadSessionId(p);
      const meeting = await client.getSession(id);
      upsertSession(meeting);
      if (get(currentSession)?.id === id) navigate("sessions", { subview: "detail", session: meeting, replace: true });
      actionItems.set(await client.getActionItems());
    } catch (error) {
      this.pageError = `Could not refresh the completed recording: ${errorText(error)}`;
    }
  }

  async #transcriptionError(p) {
    const text = typeof p === "string" ? p : p?.error || "Recording processing failed";
    const fromPayload = typeof p === "string" ? null : (p?.sessionId ?? null);
    try {
      await this.sync();
      const id = fromPayload ?? get(currentSession)?.id ?? null;
      let meeting = null;
      if (id) {
        meeting = await client.getSession(id);
        upsertSession(meeting);
      }
      const concerned = !fromPayload || fromPayload === get(currentSession)?.id || get(currentSubview) === "recording";
      if (!get(isRecording) && concerned) {
        if (get(currentSection) === "sessions" && get(currentSubview) !== "list")
          navigate("sessions", { replace: true, subview: meeting ? "detail" : "list", session: meeting });
        this.recordingEndedReset();
      }
    } catch (error) {
      console.error("Failed to refresh interrupted meeting:", error);
    }
    // A meeting's own failure is shown once, by its detail (the stored error); the banner
    // carries it only while that detail is not on screen.
    const onDetail =
      fromPayload !== null &&
      get(currentSection) === "sessions" &&
      ["detail", "processing"].includes(get(currentSubview)) &&
      get(currentSession)?.id === fromPayload;
    if (!onDetail) this.pageError = text;
  }

  async #summaryComplete(p) {
    const id = payloadSessionId(p);
    this.setSummaryError(id, "");
    try {
      const [meeting, items] = await Promise.all([id ? client.getSession(id) : null, client.getActionItems()]);
      if (meeting) upsertSession(meeting);
      actionItems.set(items);
      if (meeting && get(currentSession)?.id === id)
        navigate("sessions", { subview: get(currentSubview), session: meeting, replace: true });
    } catch (error) {
      this.pageError = `Summary saved, but the workspace could not refresh: ${errorText(error)}`;
    }
  }

  #meetingDetected(p) {
    if (this.#promptsHeldBack() || !p?.appName) return;
    this.meetingPrompt = { visible: true, appName: p.appName, variant: "start" };
    bringWindowToFront();
  }

  #meetingEnded(p) {
    if (!p?.appName) return;
    const prompt = this.meetingPrompt;
    if (prompt.visible && prompt.variant === "start" && prompt.appName === p.appName) this.hidePrompt();
    if (get(isRecording)) {
      this.meetingPrompt = { visible: true, appName: p.appName, variant: "end" };
      bringWindowToFront();
    }
  }

  // The core's events, in the order they are subscribed.
  #handlers() {
    return [
      ["recording-progress", (p) => this.#recordingProgress(p)],
      ["live-status", (p) => {
        const text = p?.error || p?.message;
        if (p?.sessionId && text) captionNotice.set({ sessionId: p.sessionId, text });
      }],
      ["recording-low-disk", (p) => {
        if (p?.sessionId === get(recordingSessionId)) this.lowDisk = Boolean(p.warning);
      }],
      ["recording-auto-stopped", (p) => this.#recordingAutoStopped(p)],
      ["recording-save-status", (p) => {
        noteSaveStatus(p);
        // A write of the core reached the store: editors waiting to retry a refused save try now.
        if (p?.saved === true) storeAccepted();
      }],
      ["kept-edits-changed", (p) => {
        for (const id of noteKeptEdits(p))
          client.getSession(id).then((meeting) => meeting && upsertSession(meeting), () => {});
      }],
      ["transcription-complete", (p) => this.#transcriptionComplete(p)],
      ["transcription-error", (p) => this.#transcriptionError(p)],
      ["summary-started", (p) => this.setSummaryError(payloadSessionId(p), "")],
      ["summary-complete", (p) => this.#summaryComplete(p)],
      ["summary-error", (p) => {
        if (typeof p === "string") this.setSummaryError("", p);
        else this.setSummaryError(p?.sessionId ?? "", p?.error || "Could not generate an AI summary");
      }],
      ["obsidian-auto-export-complete", (p) => {
        console.info("Obsidian auto-export wrote note for session", p?.sessionId, "to", p?.path);
      }],
      ["obsidian-auto-export-error", (p) => {
        console.error("Obsidian auto-export failed for session", p?.sessionId, ":", p?.error);
      }],
      ["tray-start-recording", () => this.startRecording()],
      ["tray-stop-recording", () => this.stopRecording()],
      ["tray-open-settings", () => navigate("settings")],
      ["meeting-detected", (p) => this.#meetingDetected(p)],
      ["meeting-scheduled", (p) => this.#showScheduledMeeting(p)],
      ["meeting-ended", (p) => this.#meetingEnded(p)],
      ["quit-question", (p) => {
        this.#quitQuestion = p?.open === true;
        this.#dialogsChanged();
      }],
    ];
  }

  // Subscribes to the core's events one after the other, each standing before the next is asked.
  async listenToCore() {
    for (const [event, handle] of this.#handlers())
      this.#unsubscribes.push(await listen(event, (detail) => handle(detail.payload)));
  }

  // The start-up, from the answers asked for as the page's code began (lib/early_start.js).
  async startUp(answers) {
    answers.consent.then((answer) => (this.consent = answer), () => {});
    const sessionsLoaded = loadSessions(answers.sessions).catch((error) => console.error("Failed to load sessions:", error));
    try {
      const settings = await answers.settings;
      this.modelName = settings.model;
      this.hasModel = Boolean(await answers.modelExists);
      this.onboardingComplete = localStorage.getItem("onboarding_complete") !== null;
      this.showOnboarding = !this.hasModel || !this.onboardingComplete;
    } catch (error) {
      this.pageError = `Could not load application settings: ${errorText(error)}`;
    }
    await sessionsLoaded;
    // The tray's answer and the meeting applications' are not drawn on the first screen: they are
    // waited for once it is drawn.
    let tray = null;
    try {
      await this.listenToCore();
      // Once listening, the rest of the first screen's answers are taken together: the edits kept
      // from before a reload of the page (the core's), the store's notice and the recording state
      // (asked again where an event came before the page listened). A failed recording state is
      // the start's error once the others are in.
      const late = answers.afterListening();
      const [, , read] = await Promise.allSettled([
        loadKeptEdits(late.keptEdits).catch((error) => console.error("Failed to load unsaved edits:", error)),
        answers.storeNotice.then(
          (notice) => (this.storeNotice = notice ?? ""),
          () => (this.storeNotice = ""),
        ),
        readRecordingState(late.recording),
      ]);
      if (read.status === "rejected") throw read.reason;
      this.#took(read.value);
      if (get(isRecording)) navigate("sessions", { subview: "recording", replace: true });
      tray = late.recording.tray;
    } catch (error) {
      this.pageError = errorText(error);
    }
    this.loading = false;
    if (!tray) return;
    try {
      await tray;
      if (!get(isRecording)) await this.checkActiveMeetings();
    } catch (error) {
      this.pageError = errorText(error);
    }
  }

  destroy() {
    this.#clearScheduledEnd();
    for (const unsubscribe of this.#unsubscribes) unsubscribe();
  }
}

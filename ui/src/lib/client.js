// One thin operation per core command: the argument keys exactly as the core reads them, the
// answer handed back unchanged, failures left to the caller.
import { invoke } from "./shell.js";
import { clearMeetingDrafts } from "./stores/drafts.js";

// Leaves absent values out of the argument object; null stays an explicit "no value".
function args(values) {
  const out = {};
  for (const [key, value] of Object.entries(values)) if (value !== undefined) out[key] = value;
  return out;
}

// Meetings, transcripts, notes and summaries
export const getSessions = (limit, before) => invoke("get_sessions", args({ limit, before }));
export const getSession = (sessionId) => invoke("get_session", { sessionId });
export const searchSessions = (query) => invoke("search_sessions", { query });
export const renameSession = (sessionId, newTitle) => invoke("rename_session", { sessionId, newTitle });
export async function deleteSession(sessionId) {
  const answer = await invoke("delete_session", { sessionId });
  clearMeetingDrafts(sessionId);
  return answer;
}
export const setUnsavedDrafts = (count) => invoke("set_unsaved_drafts", { count });
export const getKeptEdits = () => invoke("get_kept_edits", {});
export const getStoreNotice = () => invoke("get_store_notice", {});
// Another file, or none, at the store's path: which file the store goes on with.
export const getStoreReplaced = () => invoke("get_store_replaced", {});
export const openReplacedStore = () => invoke("open_replaced_store", {});
export const putBackStore = () => invoke("put_back_store", {});
export const getTranscript = (sessionId) => invoke("get_transcript", { sessionId });
export const getLiveCaptions = (sessionId, after) => invoke("get_live_captions", { sessionId, after });
export const getSummary = (sessionId) => invoke("get_summary", { sessionId });
export const saveMeetingNotes = (sessionId, text, revision) => invoke("save_meeting_notes", { sessionId, text, revision });
export const renameSpeaker = (sessionId, speakerId, name) => invoke("rename_speaker", { sessionId, speakerId, name });
export const editTranscriptSegment = (sessionId, segmentId, text, revision) =>
  invoke("edit_transcript_segment", { sessionId, segmentId, text, revision });
export const getTranscriptVersions = (sessionId) => invoke("get_transcript_versions", { sessionId });
export const restoreTranscriptVersion = (sessionId, versionId) =>
  invoke("restore_transcript_version", { sessionId, versionId });
export const getCitationSource = (sessionId, segmentId) => invoke("get_citation_source", { sessionId, segmentId });
export const saveEditedSummary = (sessionId, summaryId, content, expectedDate) =>
  invoke("save_edited_summary", { sessionId, summaryId, content, expectedDate });
export const saveAssistantSummary = (sessionId, content, client, expectedDate) =>
  invoke("save_assistant_summary", { sessionId, content, client, expectedDate });

// Settings and action items
export const getSettings = () => invoke("get_settings");
// Every save sends the whole record, so two saves in flight could land in either order and the
// older record undo the newer change. One save runs at a time; a save asked for meanwhile waits,
// and only the newest waiting record is sent when the running one ends. A caller whose record was
// overtaken settles with the outcome of the save that replaced it.
let settingsInFlight = null;
let settingsWaiting = null;

function sendSettings(settings) {
  settingsInFlight = invoke("update_settings", { settings }).finally(() => {
    const next = settingsWaiting;
    settingsWaiting = null;
    settingsInFlight = null;
    if (next) sendSettings(next.settings).then(next.resolve, next.reject);
  });
  return settingsInFlight;
}

export function updateSettings(settings) {
  if (!settingsInFlight) return sendSettings(settings);
  if (!settingsWaiting) {
    let resolve, reject;
    const settled = new Promise((yes, no) => ((resolve = yes), (reject = no)));
    settingsWaiting = { settings, resolve, reject, settled };
  } else {
    settingsWaiting.settings = settings;
  }
  return settingsWaiting.settled;
}
export const getActionItems = (sessionId = null, status = null) => invoke("get_action_items", { sessionId, status });
export const updateActionItem = (item) => invoke("update_action_item", { item });
export const setActionItemArchived = (id, archived) => invoke("set_action_item_archived", { id, archived });
export const deleteActionItem = (id) => invoke("delete_action_item", { id });
export const getMeetingCloudControls = (sessionId) => invoke("get_meeting_cloud_controls", { sessionId });
export const saveMeetingCloudControls = (sessionId, controls) =>
  invoke("save_meeting_cloud_controls", { sessionId, controls });

// Recording and audio (the commands only the settings screen sends are in settings_client.js,
// so that they load with that screen)
export const startRecording = (audioSource = null, title = null) => invoke("start_recording", { audioSource, title });
export const stopRecording = (expectedSessionId = null) => invoke("stop_recording", { expectedSessionId });
export const getRecordingState = () => invoke("get_recording_state");
export const updateTrayRecordingState = (isRecording) => invoke("update_tray_recording_state", { isRecording });
export const getAudioDeviceInfo = () => invoke("get_audio_device_info");
export const retryTranscription = (sessionId) => invoke("retry_transcription", { sessionId });
export const checkModelExists = (modelName) => invoke("check_model_exists", { modelName });
export const speechModelsPlace = () => invoke("speech_models_place");
export const checkScreenRecordingPermission = () => invoke("check_screen_recording_permission");
export const downloadModel = (modelName) => invoke("download_model", { modelName });

// Updates, AI summaries and credentials
export const checkForUpdates = () => invoke("check_for_updates");
export const openUpdateDownload = (url) => invoke("open_update_download", { url });
export const previewCloudSummary = (sessionId) => invoke("preview_cloud_summary", { sessionId });
export const regenerateSummary = (sessionId, reviewToken) => invoke("regenerate_summary", { sessionId, reviewToken });
export const listSummaryModels = (force = false) => invoke("list_summary_models", { force });
export const getAiCredentialStatus = () => invoke("get_ai_credential_status");
export const saveAiApiKey = (apiKey, expectedScope) => invoke("save_ai_api_key", { apiKey, expectedScope });
export const removeAiApiKey = (expectedScope) => invoke("remove_ai_api_key", { expectedScope });
export const retryCredentialMigration = () => invoke("retry_credential_migration");

// Exports
export const exportSessionMarkdown = (sessionId) => invoke("export_session_markdown", { sessionId });
export const exportSessionTxt = (sessionId) => invoke("export_session_txt", { sessionId });
export const exportSessionObsidian = (sessionId) => invoke("export_session_obsidian", { sessionId });

export const getAppDataDir = () => invoke("get_app_data_dir");

// Meeting detection and calendar
// A core built without meeting detection answers that the command is not available; that
// absence means no meetings, never an error in the workspace.
async function detectionAnswer(command, absent) {
  try {
    return await invoke(command);
  } catch (error) {
    if (String(error) === `${command} is not available yet`) return absent;
    throw error;
  }
}
export const getActiveMeetings = () => detectionAnswer("get_active_meetings", []);
// The calendar meeting prompted last while it is still due (null without one), for a page that
// starts after its event went out.
export const getScheduledMeeting = () => detectionAnswer("get_scheduled_meeting", null);
export const dismissMeetingPrompt = (appName) => invoke("dismiss_meeting_prompt", { appName });
export const dismissScheduledMeeting = (eventId) => invoke("dismiss_scheduled_meeting", { eventId });
export const noteScheduledMeetingShown = (eventId) => invoke("note_scheduled_meeting_shown", { eventId });

// Outcomes and follow-ups
export const getActivity = (days = 30) => invoke("get_activity", { days });
export const getOutcomes = () => invoke("get_outcomes");
export const createOutcome = (input) => invoke("create_outcome", { input });
export const saveOutcome = (draft) => invoke("save_outcome", { draft });
export const draftFromAction = (actionId, channel = "email") => invoke("draft_from_action", { actionId, channel });
export const prepareCalendar = (draft) => invoke("prepare_calendar", { draft });
export const getOutcomeApps = () => invoke("get_outcome_apps");
export const setOutcomeApp = (channel, appId) => invoke("set_outcome_app", { channel, appId });
export const openOutcomeEmail = (draft) => invoke("open_outcome_email", { draft });
export const openOutcomeCalendar = (path) => invoke("open_outcome_calendar", { path });
export const getAssistantSettings = () => invoke("get_assistant_settings");
export const setMeetingShared = (sessionId, shared) => invoke("set_meeting_shared", { sessionId, shared });

// Assistant integration (the commands only the Connections screen sends are in
// connection_commands.js, which loads with that screen)
export const openAssistantClient = (client) => invoke("open_assistant_client", { client });
export const getAssistantRuntimes = () => invoke("get_assistant_runtimes");
export const connectAssistantAccount = (client) => invoke("connect_assistant_account", { client });
export const cancelAssistantConnection = (client) => invoke("cancel_assistant_connection", { client });
export const generateAssistantSummary = (sessionId, client) => invoke("generate_assistant_summary", { sessionId, client });
export const cancelAssistantSummary = (sessionId) => invoke("cancel_assistant_summary", { sessionId });
export const generateAssistantDraft = (draftId, client) => invoke("generate_assistant_draft", { draftId, client });
export const cancelAssistantDraft = (draftId) => invoke("cancel_assistant_draft", { draftId });

// Diagnostics consent
export const getDiagnosticsConsent = () => invoke("get_diagnostics_consent");
export const setDiagnosticsConsent = (enabled) => invoke("set_diagnostics_consent", { enabled });

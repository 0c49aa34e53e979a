// The commands only the settings screen sends, as in client.js; kept in a module of their own
// so that they load with that screen instead of with the first one.
import { invoke } from "./shell.js";

export const getRecordingStorage = () => invoke("get_recording_storage");
export const removeRecordingAudio = (sessionId) => invoke("remove_recording_audio", { sessionId });
export const speakerModelsReady = () => invoke("speaker_models_ready");
export const downloadSpeakerModels = () => invoke("download_speaker_models");
export const speakerModelsPlace = () => invoke("speaker_models_place");
export const openSpeakerModelsFolder = () => invoke("open_speaker_models_folder");
export const requestScreenRecordingPermission = () => invoke("request_screen_recording_permission");
export const openAudioPrivacySettings = (microphone = false) => invoke("open_audio_privacy_settings", { microphone });
export const getCalendarAuthStatus = () => invoke("get_calendar_auth_status");
export const requestCalendarAccess = () => invoke("request_calendar_access");

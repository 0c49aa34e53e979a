#pragma once
// The events the core sends to the interface, each with its payload: the one list of their
// names. Every emitter sends through an EventSink (platform/event_sink.h) with a name from here;
// every window receives them. Payloads use camelCase keys except where noted; an event that
// cannot be delivered is dropped.

#include <array>
#include <string_view>

namespace quorla::events {

// Recording capture.
inline constexpr std::string_view kAudioDeviceInfo = "audio-device-info";        // {sessionId, deviceName, mode, warning}
inline constexpr std::string_view kAudioLevel = "audio-level";                   // {sessionId, level, microphoneLevel, systemLevel}
inline constexpr std::string_view kRecordingProgress = "recording-progress";     // {sessionId, duration}
inline constexpr std::string_view kRecordingLowDisk = "recording-low-disk";      // {sessionId, warning}
inline constexpr std::string_view kRecordingAutoStopped = "recording-auto-stopped";  // {sessionId, reason}
inline constexpr std::string_view kRecordingSaveStatus = "recording-save-status";  // {sessionId, saved, message}
// Live captions and final processing.
inline constexpr std::string_view kLiveStatus = "live-status";                   // {sessionId, error | message}
inline constexpr std::string_view kTranscriptUpdated = "transcript-updated";     // {sessionId, live}
inline constexpr std::string_view kProcessingStage = "processing-stage";         // {sessionId, stage}
inline constexpr std::string_view kTranscriptionStarted = "transcription-started";  // the meeting id
inline constexpr std::string_view kTranscriptionComplete = "transcription-complete";  // {sessionId, segmentCount}
inline constexpr std::string_view kTranscriptionError = "transcription-error";   // {sessionId, error}
inline constexpr std::string_view kObsidianAutoExportError = "obsidian-auto-export-error";  // {sessionId, error}
// Summaries.
inline constexpr std::string_view kSummaryError = "summary-error";               // {sessionId, error}
inline constexpr std::string_view kSummaryStarted = "summary-started";           // cloud: the meeting id; assistant: {sessionId, stage}
inline constexpr std::string_view kSummaryProgress = "summary-progress";         // {sessionId, stage, completed, total}
inline constexpr std::string_view kSummaryComplete = "summary-complete";         // cloud: {sessionId, summary}; assistant: {sessionId}
inline constexpr std::string_view kAssistantSummaryCanceled = "assistant-summary-canceled";  // {sessionId}
// Recording audio.
inline constexpr std::string_view kRecordingAudioPurged = "recording-audio-purged";  // {sessionId}
// Model downloads.
inline constexpr std::string_view kModelDownloadStarted = "model-download-started";  // the model file name
inline constexpr std::string_view kModelDownloadProgress = "model-download-progress";  // {model, downloaded, total}
inline constexpr std::string_view kModelDownloadComplete = "model-download-complete";  // the model file name
inline constexpr std::string_view kSpeakerDownloadProgress = "speaker-download-progress";  // {model, downloaded, total}
// Meeting detection.
inline constexpr std::string_view kMeetingDetected = "meeting-detected";         // {appName}
inline constexpr std::string_view kMeetingEnded = "meeting-ended";               // {appName}
inline constexpr std::string_view kMeetingScheduled = "meeting-scheduled";       // {id, title, starts_in_secs, ends_in_secs, join_url, location}
// Tray.
inline constexpr std::string_view kTrayStartRecording = "tray-start-recording";  // null
inline constexpr std::string_view kTrayStopRecording = "tray-stop-recording";    // null
inline constexpr std::string_view kTrayOpenSettings = "tray-open-settings";      // null

inline constexpr std::array<std::string_view, 29> kAll = {
    kAudioDeviceInfo,      kAudioLevel,           kRecordingProgress,     kRecordingLowDisk,
    kRecordingAutoStopped, kRecordingSaveStatus, kLiveStatus,           kTranscriptUpdated,     kProcessingStage,
    kTranscriptionStarted, kTranscriptionComplete, kTranscriptionError,   kObsidianAutoExportError,
    kSummaryError,         kSummaryStarted,       kSummaryProgress,       kSummaryComplete,
    kAssistantSummaryCanceled, kRecordingAudioPurged, kModelDownloadStarted, kModelDownloadProgress,
    kModelDownloadComplete, kSpeakerDownloadProgress, kMeetingDetected,   kMeetingEnded,
    kMeetingScheduled,     kTrayStartRecording,   kTrayStopRecording,     kTrayOpenSettings,
};

}  // namespace quorla::events

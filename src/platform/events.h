#pragma once
// The events the core sends to the interface, each with its payload: the one list of their
// names. Every emitter sends through an EventSink (platform/event_sink.h) with a name from here;
// every window receives them. Payloads use camelCase keys except where noted; an event that
// cannot be delivered is dropped.

#include <array>
#include <string_view>

namespace quorla::events {

// The catalogue, one event a line: EVENT(constant, name) with its payload in the comment. The
// constants and kAll are made from it, so an event is added by adding its line here.
#define QUORLA_EVENTS(EVENT) \
    /* Recording capture. */ \
    EVENT(kAudioDeviceInfo, "audio-device-info") /* {sessionId, deviceName, mode, warning, microphoneLost, systemAudioLost} */ \
    EVENT(kAudioLevel, "audio-level") /* {sessionId, level, microphoneLevel, systemLevel} */ \
    EVENT(kRecordingProgress, "recording-progress") /* {sessionId, duration} */ \
    EVENT(kRecordingLowDisk, "recording-low-disk") /* {sessionId, warning} */ \
    EVENT(kRecordingAutoStopped, "recording-auto-stopped") /* {sessionId, reason} */ \
    EVENT(kRecordingSaveStatus, "recording-save-status") /* {sessionId, saved, message} */ \
    /* Live captions and final processing. */ \
    EVENT(kLiveStatus, "live-status") /* {sessionId, error | message, speakerModelsMissing?} */ \
    EVENT(kTranscriptUpdated, "transcript-updated") /* {sessionId, live} */ \
    EVENT(kProcessingStage, "processing-stage") /* {sessionId, stage} */ \
    EVENT(kTranscriptionStarted, "transcription-started") /* the meeting id */ \
    EVENT(kTranscriptionComplete, "transcription-complete") /* {sessionId, segmentCount} */ \
    EVENT(kTranscriptionError, "transcription-error") /* {sessionId, error} */ \
    EVENT(kObsidianAutoExportError, "obsidian-auto-export-error") /* {sessionId, error} */ \
    /* Summaries. */ \
    EVENT(kSummaryError, "summary-error") /* {sessionId, error} */ \
    EVENT(kSummaryStarted, "summary-started") /* cloud: the meeting id; assistant: {sessionId, stage} */ \
    EVENT(kSummaryProgress, "summary-progress") /* {sessionId, stage, completed, total} */ \
    EVENT(kSummaryComplete, "summary-complete") /* cloud: {sessionId, summary}; assistant: {sessionId} */ \
    EVENT(kAssistantSummaryCanceled, "assistant-summary-canceled") /* {sessionId} */ \
    /* Edits the store refused and the core keeps until it takes them. */ \
    EVENT(kKeptEditsChanged, "kept-edits-changed") /* {edits: [{sessionId, field, kind, title, value?}], refused: [{sessionId, field, kind, title, message}]} */ \
    /* Recording audio. */ \
    EVENT(kRecordingAudioPurged, "recording-audio-purged") /* {sessionId} */ \
    /* Model downloads. */ \
    EVENT(kModelDownloadStarted, "model-download-started") /* the model file name */ \
    EVENT(kModelDownloadProgress, "model-download-progress") /* {model, downloaded, total} */ \
    EVENT(kModelDownloadComplete, "model-download-complete") /* the model file name */ \
    EVENT(kSpeakerDownloadProgress, "speaker-download-progress") /* {model, downloaded, total} */ \
    /* Meeting detection. */ \
    EVENT(kMeetingDetected, "meeting-detected") /* {appName} */ \
    EVENT(kMeetingEnded, "meeting-ended") /* {appName} */ \
    EVENT(kMeetingScheduled, "meeting-scheduled") /* {id, title, starts_in_secs, ends_in_secs, join_url, location} */ \
    /* Tray. */ \
    EVENT(kTrayStartRecording, "tray-start-recording") /* null */ \
    EVENT(kTrayStopRecording, "tray-stop-recording") /* null */ \
    EVENT(kTrayOpenSettings, "tray-open-settings") /* null */ \
    /* The window. */ \
    EVENT(kQuitQuestion, "quit-question") /* {open}: the question before quitting is shown or answered */ \
    /* end of the list */

#define QUORLA_EVENT_CONSTANT(constant, name) inline constexpr std::string_view constant = name;
QUORLA_EVENTS(QUORLA_EVENT_CONSTANT)
#undef QUORLA_EVENT_CONSTANT

// Every event's name, in the catalogue's order.
#define QUORLA_EVENT_NAME(constant, name) constant,
inline constexpr std::array kAll = std::to_array<std::string_view>({QUORLA_EVENTS(QUORLA_EVENT_NAME)});
#undef QUORLA_EVENT_NAME

// The constants' own names ("kAudioDeviceInfo", ...), in the same order: what the contract test
// holds the emitters' sources to.
#define QUORLA_EVENT_CONSTANT_NAME(constant, name) #constant,
inline constexpr std::array kAllConstants = std::to_array<std::string_view>({QUORLA_EVENTS(QUORLA_EVENT_CONSTANT_NAME)});
#undef QUORLA_EVENT_CONSTANT_NAME

}  // namespace quorla::events

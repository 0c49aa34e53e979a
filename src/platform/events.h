#pragma once
// The events the core sends to the interface, each with its payload: the one list of their
// names. Every emitter sends through an EventSink (platform/event_sink.h) with a name from here;
// every window receives them. Payloads use camelCase keys except where noted; an event that
// cannot be delivered is dropped.

#include <array>
#include <cstddef>
#include <string_view>

namespace quorla::events {

// The catalogue, one event a line: EVENT(constant, name, keys) with its payload in the comment;
// `keys` are the keys an object payload may have, separated by spaces ("" for a payload that is
// no object: a text or null). The constants and kAll are made from it, so an event is added by
// adding its line here, and an emitter can send no event that is not on it.
// clang-format off
#define QUORLA_EVENTS(EVENT) \
    /* Recording capture. */ \
    EVENT(kAudioDeviceInfo, "audio-device-info", "sessionId deviceName mode warning microphoneLost systemAudioLost") /* {sessionId, deviceName, mode, warning, microphoneLost, systemAudioLost} */ \
    EVENT(kAudioLevel, "audio-level", "sessionId level microphoneLevel systemLevel microphoneStarting systemStarting") /* {sessionId, level, microphoneLevel, systemLevel, microphoneStarting, systemStarting} */ \
    EVENT(kRecordingProgress, "recording-progress", "sessionId duration") /* {sessionId, duration} */ \
    EVENT(kRecordingLowDisk, "recording-low-disk", "sessionId warning") /* {sessionId, warning} */ \
    EVENT(kRecordingAutoStopped, "recording-auto-stopped", "sessionId reason") /* {sessionId, reason} */ \
    EVENT(kRecordingSaveStatus, "recording-save-status", "sessionId saved message") /* {sessionId, saved, message} */ \
    /* Live captions and final processing. */ \
    EVENT(kLiveStatus, "live-status", "sessionId error message speakerModelsMissing") /* {sessionId, error | message, speakerModelsMissing?} */ \
    EVENT(kTranscriptUpdated, "transcript-updated", "sessionId live") /* {sessionId, live} */ \
    EVENT(kProcessingStage, "processing-stage", "sessionId stage") /* {sessionId, stage} */ \
    EVENT(kTranscriptionStarted, "transcription-started", "") /* the meeting id */ \
    EVENT(kTranscriptionComplete, "transcription-complete", "sessionId segmentCount") /* {sessionId, segmentCount} */ \
    EVENT(kTranscriptionError, "transcription-error", "sessionId error") /* {sessionId, error} */ \
    EVENT(kObsidianAutoExportError, "obsidian-auto-export-error", "sessionId error") /* {sessionId, error} */ \
    /* Summaries. */ \
    EVENT(kSummaryError, "summary-error", "sessionId error") /* {sessionId, error} */ \
    EVENT(kSummaryStarted, "summary-started", "sessionId stage") /* cloud: the meeting id; assistant: {sessionId, stage} */ \
    EVENT(kSummaryProgress, "summary-progress", "sessionId stage completed total") /* {sessionId, stage, completed, total} */ \
    EVENT(kSummaryComplete, "summary-complete", "sessionId summary") /* cloud: {sessionId, summary}; assistant: {sessionId} */ \
    EVENT(kAssistantSummaryCanceled, "assistant-summary-canceled", "sessionId") /* {sessionId} */ \
    /* Edits the store refused and the core keeps until it takes them. */ \
    EVENT(kKeptEditsChanged, "kept-edits-changed", "edits refused") /* {edits: [{sessionId, field, kind, title, value?}], refused: [{sessionId, field, kind, title, message}]} */ \
    /* Another file, or none, at the store's path: its writes are refused until the user chooses. */ \
    EVENT(kStoreReplaced, "store-replaced", "path missing") /* {path, missing}; null once the path names the open file again */ \
    /* Recording audio. */ \
    EVENT(kRecordingAudioPurged, "recording-audio-purged", "sessionId") /* {sessionId} */ \
    /* Model downloads. */ \
    EVENT(kModelDownloadStarted, "model-download-started", "") /* the model file name */ \
    EVENT(kModelDownloadProgress, "model-download-progress", "model downloaded total") /* {model, downloaded, total} */ \
    EVENT(kModelDownloadComplete, "model-download-complete", "") /* the model file name */ \
    EVENT(kSpeakerDownloadProgress, "speaker-download-progress", "model downloaded total") /* {model, downloaded, total} */ \
    /* Meeting detection. */ \
    EVENT(kMeetingDetected, "meeting-detected", "appName") /* {appName} */ \
    EVENT(kMeetingEnded, "meeting-ended", "appName") /* {appName} */ \
    EVENT(kMeetingScheduled, "meeting-scheduled", "id title starts_in_secs ends_in_secs join_url location") /* {id, title, starts_in_secs, ends_in_secs, join_url, location} */ \
    /* Tray. */ \
    EVENT(kTrayStartRecording, "tray-start-recording", "") /* null */ \
    EVENT(kTrayStopRecording, "tray-stop-recording", "") /* null */ \
    EVENT(kTrayOpenSettings, "tray-open-settings", "") /* null */ \
    /* The window. */ \
    EVENT(kQuitQuestion, "quit-question", "open") /* {open}: the question before quitting is shown or answered */ \
    /* end of the list */
// clang-format on

// An event of the catalogue: its name and the keys of its payload. Only the catalogue below
// makes one (EventSink::emit takes nothing else), so an event declared beside its emitter does
// not compile.
class Event {
public:
    constexpr std::string_view name() const { return m_name; }
    // The keys an object payload may have, separated by spaces.
    constexpr std::string_view payload_keys() const { return m_keys; }
    // Whether an object payload may have `key`.
    constexpr bool allows_key(std::string_view key) const {
        for (std::size_t at = 0; at < m_keys.size();) {
            std::size_t end = m_keys.find(' ', at);
            if (end == std::string_view::npos) end = m_keys.size();
            if (m_keys.substr(at, end - at) == key) return true;
            at = end + 1;
        }
        return false;
    }
    friend constexpr bool operator==(const Event& a, const Event& b) { return a.m_name == b.m_name; }

private:
    friend struct Catalogue;
    constexpr Event(std::string_view name, std::string_view keys) : m_name(name), m_keys(keys) {}
    std::string_view m_name;
    std::string_view m_keys;
};

// The one maker of events; nothing but the lines below uses it.
struct Catalogue {
#define QUORLA_EVENT_CONSTANT(constant, name, keys) static constexpr Event constant{name, keys};
    QUORLA_EVENTS(QUORLA_EVENT_CONSTANT)
#undef QUORLA_EVENT_CONSTANT
};

#define QUORLA_EVENT_CONSTANT(constant, name, keys) inline constexpr Event constant = Catalogue::constant;
QUORLA_EVENTS(QUORLA_EVENT_CONSTANT)
#undef QUORLA_EVENT_CONSTANT

// Every event, in the catalogue's order.
#define QUORLA_EVENT_ITEM(constant, name, keys) constant,
inline constexpr std::array kAllEvents = std::to_array<Event>({QUORLA_EVENTS(QUORLA_EVENT_ITEM)});
#undef QUORLA_EVENT_ITEM

// Every event's name, in the catalogue's order.
#define QUORLA_EVENT_NAME(constant, name, keys) name,
inline constexpr std::array kAll = std::to_array<std::string_view>({QUORLA_EVENTS(QUORLA_EVENT_NAME)});
#undef QUORLA_EVENT_NAME

// The constants' own names ("kAudioDeviceInfo", ...), in the same order: what the contract test
// holds the emitters' sources to.
#define QUORLA_EVENT_CONSTANT_NAME(constant, name, keys) #constant,
inline constexpr std::array kAllConstants =
    std::to_array<std::string_view>({QUORLA_EVENTS(QUORLA_EVENT_CONSTANT_NAME)});
#undef QUORLA_EVENT_CONSTANT_NAME

// The catalogued event called `name`, or null.
constexpr const Event* find(std::string_view name) {
    for (const Event& event : kAllEvents)
        if (event.name() == name) return &event;
    return nullptr;
}

}  // namespace quorla::events

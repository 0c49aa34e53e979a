/*
 * Passes each event to hold_to_catalogue, then appends a copy under the mutex; the readers return
 * copies too, which stay unchanged by later deliveries or clear().
 */
#include "platform/fakes/recording_event_sink.h"

#include "platform/fakes/catalogue_guard.h"

namespace quorla::platform {

void RecordingEventSink::deliver(std::string_view name, const Json& payload) {
    // Comes before the append and outside the lock: an event it throws on is not recorded.
    hold_to_catalogue(name, payload);
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(name), payload});
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<Json> RecordingEventSink::payloads(std::string_view name) const {
    std::lock_guard lock(m_mutex);
    std::vector<Json> found;
    for (const auto& event : m_events) {
        if (event.name == name) found.push_back(event.payload);
    }
    return found;
}

void RecordingEventSink::clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

}  // namespace quorla::platform

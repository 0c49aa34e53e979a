/*
 * Hands the detector copies of whatever the test last set, each read and write under the fake's
 * own mutex.
 */
#include "platform/fakes/fake_detection_sources.h"

namespace quorla::platform {

std::vector<WindowRecord> FakeWindowLister::scan_windows() const {
    // Atomic and counted outside the lock, so scans() never waits for a scan in progress.
    ++m_scans;
    std::lock_guard lock(m_mutex);
    return m_windows;
}

void FakeWindowLister::set(std::vector<WindowRecord> windows) {
    std::lock_guard lock(m_mutex);
    m_windows = std::move(windows);
}

std::optional<std::vector<AudioStream>> FakeAppAudioProbe::streams() const {
    std::lock_guard lock(m_mutex);
    return m_streams;
}

void FakeAppAudioProbe::set(std::optional<std::vector<AudioStream>> streams) {
    std::lock_guard lock(m_mutex);
    m_streams = std::move(streams);
}

CalendarAccess FakeCalendarSource::access() const {
    std::lock_guard lock(m_mutex);
    return m_access;
}

// Asks nobody and changes nothing: the scripted access decides. access() takes the lock, so it
// must not be held here.
bool FakeCalendarSource::request_access() { return access() == CalendarAccess::Authorized; }

std::vector<CalendarEvent> FakeCalendarSource::events_between(double from, double to) const {
    std::lock_guard lock(m_mutex);
    std::vector<CalendarEvent> events;
    for (const auto& event : m_events) {
        // Keeps events that overlap the range, ends included: for 100 to 200, an event from 50 to
        // 100 is kept and one from 201 to 300 is not. The scripted access plays no part.
        if (event.start <= to && event.end >= from) events.push_back(event);
    }
    return events;
}

void FakeCalendarSource::set_access(CalendarAccess access) {
    std::lock_guard lock(m_mutex);
    m_access = access;
}

void FakeCalendarSource::set_events(std::vector<CalendarEvent> events) {
    std::lock_guard lock(m_mutex);
    m_events = std::move(events);
}

}  // namespace quorla::platform

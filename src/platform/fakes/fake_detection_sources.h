/*
 * Each fake holds its script behind its own mutex; a setter replaces a value whole and a read
 * returns a copy, so a detector thread never sees a half-changed list.
 */
#pragma once
// Scripted windows, sound streams and calendars for detection tests. Thread-safe: the test sets
// what the detector's threads read.

#include <atomic>
#include <mutex>

#include "platform/app_audio_probe.h"
#include "platform/calendar_source.h"
#include "platform/window_lister.h"

namespace quorla::platform {

class FakeWindowLister final : public WindowLister {
public:
    std::vector<WindowRecord> scan_windows() const override;
    void set(std::vector<WindowRecord> windows);
    int scans() const { return m_scans.load(); }

private:
    mutable std::mutex m_mutex;
    std::vector<WindowRecord> m_windows;
    // Mutable because scan_windows is const yet has to count itself.
    mutable std::atomic<int> m_scans{0};
};

class FakeAppAudioProbe final : public AppAudioProbe {
public:
    std::optional<std::vector<AudioStream>> streams() const override;
    // Nothing: the information is not available.
    void set(std::optional<std::vector<AudioStream>> streams);

private:
    mutable std::mutex m_mutex;
    // Starts absent, meaning not available, until the test sets something. An empty list is
    // different: the information is there and no stream exists.
    std::optional<std::vector<AudioStream>> m_streams;
};

class FakeCalendarSource final : public CalendarSource {
public:
    CalendarAccess access() const override;
    bool request_access() override;
    std::vector<CalendarEvent> events_between(double from, double to) const override;
    void set_access(CalendarAccess access);
    void set_events(std::vector<CalendarEvent> events);

private:
    mutable std::mutex m_mutex;
    // Access and events are set by separate calls, so a reader between the two sees the new one
    // beside the old.
    CalendarAccess m_access = CalendarAccess::Authorized;
    std::vector<CalendarEvent> m_events;
};

}  // namespace quorla::platform

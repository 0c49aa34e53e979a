#pragma once
// An event sink that keeps every event it is given, in order, for tests to read. Thread-safe.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.h"

namespace quorla::platform {

class RecordingEventSink final : public EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };

protected:
    void deliver(std::string_view name, const Json& payload) override;

public:
    std::vector<Event> events() const;
    // The payloads of the events called `name`, in order.
    std::vector<Json> payloads(std::string_view name) const;
    void clear();

private:
    mutable std::mutex m_mutex;  // guards m_events
    std::vector<Event> m_events;
};

}  // namespace quorla::platform

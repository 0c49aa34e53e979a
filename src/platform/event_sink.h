#pragma once
// Where the core sends the catalogue's events for the interface. The shell delivers them to every
// window; tests record them.
//
// Thread contract: `emit` may be called from any thread, never throws and never reports a
// failure: an event that cannot be delivered (no window, shell gone) is dropped, and the core
// carries on as if it had been sent.

#include <string_view>

#include "core/json.h"
#include "platform/events.h"

namespace quorla::platform {

class EventSink {
public:
    EventSink() = default;
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;
    virtual ~EventSink() = default;

    // Only an event of the catalogue (platform/events.h) can be sent: a name alone does not
    // compile.
    void emit(const events::Event& event, const Json& payload) { deliver(event.name(), payload); }

protected:
    // What a sink does with an event; its overrides stay out of reach of the emitters.
    virtual void deliver(std::string_view name, const Json& payload) = 0;
    // Hands an event on to another sink, for sinks that forward what they are given.
    static void deliver_to(EventSink& sink, std::string_view name, const Json& payload) { sink.deliver(name, payload); }
};

}  // namespace quorla::platform
